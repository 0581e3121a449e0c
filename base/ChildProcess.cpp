/*
 * Each ChildProcess object runs one child at a time. Its pid is kept in mPid, where -1 means no
 * child. spawn and fork first kill and reap any child already held, then record the new pid. spawn
 * can also create a readiness pipe: the read end stays in mReady for awaitReady, and the number of
 * the write end is passed to the program on its command line. wait, stop and kill reap the child
 * and set mPid to -1.
 */
#include "base/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Readiness.h"

namespace binq {

namespace {

// In the child, between fork and exec: only plain system calls.
void redirect(const SpawnOptions& options) {
    // /dev/null is opened only when one of these two streams needs it.
    if (options.nullStdin || options.nullStdout) {
        const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (options.nullStdin) ::dup2(devnull, STDIN_FILENO);
        if (options.nullStdout) ::dup2(devnull, STDOUT_FILENO);
    }
    // This comes after the /dev/null step, so a stdoutFd of 0 or more wins over nullStdout.
    if (options.stdoutFd >= 0) ::dup2(options.stdoutFd, STDOUT_FILENO);
    if (options.stderrFd >= 0) ::dup2(options.stderrFd, STDERR_FILENO);
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : mPid(std::exchange(other.mPid, -1)), mReady(std::move(other.mReady)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Any child this object already holds is killed and reaped before it takes over the
        // other's pid, so that child is not left unreaped.
        kill();
        mPid = std::exchange(other.mPid, -1);
        mReady = std::move(other.mReady);
    }
    return *this;
}

int ChildProcess::spawn(const std::vector<std::string>& args, const SpawnOptions& options) {
    // Calling spawn again on the same object ends the earlier child first.
    kill();
    UniqueFd readyWrite;
    if (options.readyPipe) {
        const int status = makePipe(&mReady, &readyWrite);
        if (status != 0) return status;
    }
    // Everything the child needs is built before fork.
    std::vector<std::string> full = args;
    if (options.readyPipe) {
        full.push_back(kReadyFdOption);
        // Example: if the write end is descriptor 5, the child's arguments end with "--ready-fd
        // 5".
        full.push_back(std::to_string(readyWrite.get()));
    }
    // argv points into the strings of full, so full must outlive the exec. Building both before
    // fork keeps allocation out of the child.
    std::vector<char*> argv;
    for (std::string& arg : full) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -errno;
    if (pid == 0) {
        redirect(options);
        // The pipe was made close-on-exec. Clearing the flag only in the child lets the program
        // keep the write end, while the parent's copy is closed when spawn returns.
        if (readyWrite.valid()) ::fcntl(readyWrite.get(), F_SETFD, 0);
        if (options.inheritFd >= 0) ::fcntl(options.inheritFd, F_SETFD, 0);
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "%s: cannot run %s: %s\n", program_invocation_short_name, argv[0], std::strerror(errno));
        ::_exit(127);
    }
    mPid = pid;
    return 0;
}

int ChildProcess::fork(const std::function<int()>& body) {
    kill();
    const pid_t pid = ::fork();
    if (pid < 0) return -errno;
    // _exit skips the copied process's atexit handlers and static destructors. body's return value
    // becomes the exit status.
    if (pid == 0) ::_exit(body());
    mPid = pid;
    return 0;
}

bool ChildProcess::awaitReady(int timeoutMs) {
    if (!mReady.valid()) return false;
    const bool ready = binq::awaitReady(mReady.get(), timeoutMs);
    // The pipe is closed after one wait, so a second call returns false.
    mReady.reset();
    return ready;
}

int ChildProcess::wait() {
    if (mPid <= 0) return -1;
    int status = 0;
    // Only EINTR is retried; after any other failure the pid is still forgotten.
    while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    mPid = -1;
    return status;
}

int ChildProcess::stop(int graceMs) {
    if (mPid <= 0) return -1;
    // A pidfd tells when the child has gone without reaping it, so the
    // grace period needs no polling loop; without one, poll the child.
    UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, mPid, 0)));
    ::kill(mPid, SIGTERM);
    // If pidfd_open failed, control falls through to the WNOHANG polling loop below.
    if (pidFd.valid()) {
        pollfd p{pidFd.get(), POLLIN, 0};
        int n;
        while ((n = ::poll(&p, 1, graceMs)) < 0 && errno == EINTR) {
        }
        // n == 0 means graceMs passed without an exit. A negative graceMs makes poll wait with no
        // limit.
        if (n == 0) ::kill(mPid, SIGKILL);
        return wait();
    }
    constexpr int kStepMs = 10;
    // Example: graceMs 25 checks at about 0, 10 and 20 ms, then sleeps once more before sending
    // SIGKILL.
    for (int waited = 0; waited < graceMs; waited += kStepMs) {
        int status = 0;
        if (::waitpid(mPid, &status, WNOHANG) == mPid) {
            mPid = -1;
            return status;
        }
        ::usleep(kStepMs * 1000);
    }
    ::kill(mPid, SIGKILL);
    return wait();
}

void ChildProcess::kill() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGKILL);
    (void)wait();
}

int exitCodeOf(int waitStatus) {
    // Example: a child killed by SIGKILL (9) gives 137, and one that called exit(3) gives 3.
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return WEXITSTATUS(waitStatus);
}

}  // namespace binq
