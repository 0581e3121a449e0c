// binq-sandbox: runs a command inside a fresh, private platform instance.
//
//   binq-sandbox [--no-manager | --no-driver] [--fixture 'FIXTURE-HOST ARGS']... -- COMMAND [ARG...]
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
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ChildProcess.h"
#include "base/UniqueFd.h"

using namespace binq;

namespace {

constexpr int kSandboxFailure = 125;
// The exit status the test suite's sanitizer options give a program that hit
// a memory error, undefined behaviour or a leak.
constexpr int kSanitizerExit = 86;
// Generous: a fixture registering tens of thousands of services takes a while.
constexpr int kReadyTimeoutMs = 180000;
constexpr int kStopGraceMs = 2000;

struct Started {
    ChildProcess process;
    std::string what;
};

// A platform process that crashed, or that a sanitizer stopped, is a fault
// of the instance whatever the command made of it. Exits by design (a
// fixture told to exit mid-call) and our own SIGTERM are not.
bool reportFault(const std::string& what, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == kSanitizerExit) {
        std::fprintf(stderr, "binq-sandbox: %s failed a sanitizer check\n", what.c_str());
        return true;
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGSEGV || sig == SIGABRT || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGSYS) {
            std::fprintf(stderr, "binq-sandbox: %s crashed: %s\n", what.c_str(), strsignal(sig));
            return true;
        }
    }
    return false;
}

void fail(const char* what, int error) {
    std::fprintf(stderr, "binq-sandbox: %s: %s\n", what, std::strerror(error));
}

bool writeFile(const char* path, const std::string& text) {
    const UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
    return fd.valid() && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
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
                     "binq-sandbox: cannot create private namespaces (%s). Run as root, or allow unprivileged "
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

// Starts a platform process and waits until it reports ready.
bool startAndWait(const std::vector<std::string>& args, const std::string& what, std::vector<Started>* started) {
    Started next{ChildProcess(), what};
    SpawnOptions options;
    options.nullStdout = true;
    options.readyPipe = true;
    if (const int status = next.process.spawn(args, options); status != 0) {
        fail("cannot start a platform process", -status);
        return false;
    }
    const bool ready = next.process.awaitReady(kReadyTimeoutMs);
    started->push_back(std::move(next));
    if (!ready) std::fprintf(stderr, "binq-sandbox: %s did not become ready\n", what.c_str());
    return ready;
}

// Stops what we started, newest first. A process that ignores SIGTERM for
// two seconds is killed.
bool stopAll(std::vector<Started>& started) {
    bool faults = false;
    for (auto it = started.rbegin(); it != started.rend(); ++it) {
        if (!it->process.running()) continue;
        faults |= reportFault(it->what, it->process.stop(kStopGraceMs));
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

int supervise(bool withDriver, bool withManager, const std::vector<std::string>& fixtures, int argc, char** argv) {
    std::vector<Started> started;
    // The service manager runs as we do; it alone besides root may take the
    // context manager's seat.
    const std::vector<std::string> driver = {"binderd", "--manager-uid", std::to_string(::geteuid())};
    bool ok = !withDriver || (startAndWait(driver, "the binder driver", &started) &&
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
    ChildProcess command;
    SpawnOptions options;
    options.nullStdin = false;
    std::vector<std::string> args(argv, argv + argc);
    if (const int status = command.spawn(args, options); status != 0) {
        fail("cannot start the command", -status);
        (void)stopAll(started);
        return kSandboxFailure;
    }
    int status = 0;
    bool faults = false;
    // As the namespace's init we also reap whatever else exits meanwhile.
    for (;;) {
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid == command.pid()) break;
        if (pid < 0 && errno != EINTR) {
            status = kSandboxFailure << 8;
            break;
        }
        for (Started& s : started) {
            if (s.process.pid() != pid) continue;
            s.process.markReaped();
            faults |= reportFault(s.what, status);
        }
    }
    command.markReaped();
    faults |= stopAll(started);
    if (faults) return kSandboxFailure;
    return exitCodeOf(status);
}

void usage() {
    std::fprintf(stderr,
                 "usage: binq-sandbox [--no-manager | --no-driver] [--fixture 'FIXTURE-HOST ARGS']... -- COMMAND [ARG...]\n");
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
    const int commandAt = i + 1;

    const std::string bin = selfDirectory();
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);

    if (!enterNamespaces()) return kSandboxFailure;
    ChildProcess init;
    const int started = init.fork([&] {
        // Should we vanish, the whole instance goes with us.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Best effort: without it /proc still shows the host's view.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            (void)::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
        return supervise(withDriver, withManager, fixtures, argc - commandAt, argv + commandAt);
    });
    if (started != 0) {
        fail("fork", -started);
        return kSandboxFailure;
    }
    // Terminal signals reach the command directly; we only wait for it.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    const int status = init.wait();
    // Leave without exit-time hooks: since unshare(CLONE_NEWPID), any helper
    // such a hook would start (a leak checker's, say) lands in the new pid
    // namespace, which is gone by now.
    std::fflush(nullptr);
    ::_exit(exitCodeOf(status));
}
