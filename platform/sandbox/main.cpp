// sandbox: runs a command inside a fresh, private platform instance.
//
//   sandbox [--no-manager | --no-driver] [--fixture 'FIXTURE-HOST ARGS']... -- COMMAND [ARG...]
//
// --no-manager starts no service manager; --no-driver starts no driver either,
// so COMMAND meets an empty platform.
//
// A new network namespace gives the instance its own driver address (the
// address is an abstract socket name), a new pid namespace makes sure nothing
// it started outlives it, and a new mount namespace gives it a /proc that
// shows only its own processes. Inside, the driver, the service manager and
// each fixture host are started in that order, each waited for through a
// readiness pipe; then COMMAND runs with our stdin, stdout and stderr, and
// everything is stopped in reverse order. The exit status is COMMAND's.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSandboxFailure = 125;
// The exit status the test suite's sanitizer options give a program that hit
// a memory error, undefined behaviour or a leak.
constexpr int kSanitizerExit = 86;
// Generous: a fixture registering tens of thousands of services takes a while.
constexpr int kReadyTimeoutMs = 180000;

struct Started {
    pid_t pid;
    std::string what;
    bool reaped = false;
};

// A platform process that crashed, or that a sanitizer stopped, is a fault
// of the instance whatever the command made of it. Exits by design (a
// fixture told to exit mid-call) and our own SIGTERM are not.
bool reportFault(const Started& process, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == kSanitizerExit) {
        std::fprintf(stderr, "sandbox: %s failed a sanitizer check\n", process.what.c_str());
        return true;
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGSEGV || sig == SIGABRT || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGSYS) {
            std::fprintf(stderr, "sandbox: %s crashed: %s\n", process.what.c_str(), strsignal(sig));
            return true;
        }
    }
    return false;
}

void fail(const char* what, int error) {
    std::fprintf(stderr, "sandbox: %s: %s\n", what, std::strerror(error));
}

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// New network and pid namespaces; through a user namespace when we lack the
// privilege for them directly.
bool enterNamespaces() {
    constexpr int kFlags = CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWNS;
    if (::unshare(kFlags) == 0) return true;
    if (errno != EPERM) {
        fail("cannot create namespaces", errno);
        return false;
    }
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | kFlags) != 0) {
        std::fprintf(stderr,
                     "sandbox: cannot create private namespaces (%s). Run as root, or allow unprivileged "
                     "user namespaces (sysctl kernel.unprivileged_userns_clone=1 and "
                     "user.max_user_namespaces > 0).\n",
                     std::strerror(errno));
        return false;
    }
    // Keep our own ids inside, so processes see the uid they run as.
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        fail("cannot map ids into the user namespace", errno);
        return false;
    }
    return true;
}

// Starts argv with stdin from /dev/null and, if readyFd >= 0, that descriptor
// kept open for the child. Returns the pid or -1.
pid_t spawn(const std::vector<std::string>& args, int readyFd, bool quietStdout) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    if (quietStdout) ::dup2(devnull, STDOUT_FILENO);
    if (readyFd >= 0) ::fcntl(readyFd, F_SETFD, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "sandbox: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
}

// Starts a platform process and waits until it reports ready on a pipe.
bool startAndWait(std::vector<std::string> args, const std::string& what, std::vector<Started>* started) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        fail("pipe", errno);
        return false;
    }
    args.push_back("--ready-fd");
    args.push_back(std::to_string(pipeFds[1]));
    const pid_t pid = spawn(args, pipeFds[1], true);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        fail("fork", errno);
        return false;
    }
    started->push_back({pid, what, false});
    pollfd p{pipeFds[0], POLLIN, 0};
    char line[16] = {};
    int n = 0;
    while ((n = ::poll(&p, 1, kReadyTimeoutMs)) < 0 && errno == EINTR) {
    }
    const bool ready = n > 0 && ::read(pipeFds[0], line, sizeof line - 1) > 0 && std::strncmp(line, "ready", 5) == 0;
    ::close(pipeFds[0]);
    if (!ready) std::fprintf(stderr, "sandbox: %s did not become ready\n", what.c_str());
    return ready;
}

// Stops what we started, newest first. A process that ignores SIGTERM for
// two seconds is killed; one already reaped is left alone, as its pid may
// have been reused.
bool stopAll(std::vector<Started>& started) {
    bool faults = false;
    for (auto it = started.rbegin(); it != started.rend(); ++it) {
        if (it->reaped) continue;
        const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, it->pid, 0));
        ::kill(it->pid, SIGTERM);
        if (pidFd >= 0) {
            pollfd p{pidFd, POLLIN, 0};
            int n;
            while ((n = ::poll(&p, 1, 2000)) < 0 && errno == EINTR) {
            }
            if (n == 0) ::kill(it->pid, SIGKILL);
            ::close(pidFd);
        }
        int status = 0;
        if (::waitpid(it->pid, &status, 0) == it->pid) faults |= reportFault(*it, status);
        it->reaped = true;
    }
    return faults;
}

std::string selfDirectory() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash != nullptr) *slash = '\0';
    return path;
}

int supervise(bool withDriver, bool withManager, const std::vector<std::string>& fixtures, char** command) {
    std::vector<Started> started;
    bool ok = !withDriver || (startAndWait({"binderd"}, "the binder driver", &started) &&
                              (!withManager || startAndWait({"svcmgr"}, "the service manager", &started)));
    for (size_t i = 0; ok && i < fixtures.size(); ++i) {
        // The fixture text is a command line of its own; the shell splits it.
        ok = startAndWait({"/bin/sh", "-c", "exec " + fixtures[i] + " \"$@\"", "sh"}, "fixture '" + fixtures[i] + "'",
                          &started);
    }
    if (!ok) {
        (void)stopAll(started);
        return kSandboxFailure;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(command[0], command);
        std::fprintf(stderr, "sandbox: cannot run %s: %s\n", command[0], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    bool faults = false;
    // As the namespace's init we also reap whatever else exits meanwhile.
    for (;;) {
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid == child) break;
        for (Started& s : started) {
            if (s.pid != pid) continue;
            s.reaped = true;
            faults |= reportFault(s, status);
        }
        if (pid < 0 && errno != EINTR) {
            status = kSandboxFailure << 8;
            break;
        }
    }
    faults |= stopAll(started);
    if (faults) return kSandboxFailure;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

void usage() {
    std::fprintf(stderr,
                 "usage: sandbox [--no-manager | --no-driver] [--fixture 'FIXTURE-HOST ARGS']... -- COMMAND [ARG...]\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool withDriver = true;
    bool withManager = true;
    std::vector<std::string> fixtures;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--no-manager") == 0) {
            withManager = false;
        } else if (std::strcmp(argv[i], "--no-driver") == 0) {
            withDriver = withManager = false;
        } else if (std::strcmp(argv[i], "--fixture") == 0 && i + 1 < argc) {
            fixtures.emplace_back(argv[++i]);
        } else {
            usage();
            return kSandboxFailure;
        }
    }
    if (i + 1 >= argc) {
        usage();
        return kSandboxFailure;
    }
    char** command = argv + i + 1;

    const std::string bin = selfDirectory();
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);

    if (!enterNamespaces()) return kSandboxFailure;
    const pid_t init = ::fork();
    if (init < 0) {
        fail("fork", errno);
        return kSandboxFailure;
    }
    if (init == 0) {
        // Should we vanish, the whole instance goes with us.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Best effort: without it /proc still shows the host's view.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            (void)::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
        ::_exit(supervise(withDriver, withManager, fixtures, command));
    }
    // Terminal signals reach the command directly; we only wait for it.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    int status = 0;
    while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    // Leave without exit-time hooks: since unshare(CLONE_NEWPID), any helper
    // such a hook would start (a leak checker's, say) lands in the new pid
    // namespace, which is gone by now.
    std::fflush(nullptr);
    ::_exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
}
