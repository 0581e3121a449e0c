#include "sandbox/Supervisor.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace binq::sandbox {

namespace {

// The exit status the test suite's sanitizer options give a program that hit
// a memory error, undefined behaviour, a leak or a data race.
constexpr int kSanitizerExit = 86;
// Generous: a fixture registering tens of thousands of services takes a while.
constexpr int kReadyTimeoutMs = 180000;
constexpr int kStopGraceMs = 2000;

bool isCrashSignal(int sig) {
    return sig == SIGSEGV || sig == SIGABRT || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGSYS;
}

}  // namespace

void Supervisor::report(const std::string& text) {
    const std::string line = "binq-sandbox: " + text + "\n";
    (void)!::write(mLogFd, line.data(), line.size());
    mReports.push_back(text);
}

// A platform process that crashed, or that a sanitizer stopped, is a fault
// of the instance whatever the command made of it. Exits by design (a
// fixture told to exit mid-call) and our own SIGTERM are not.
void Supervisor::noteExit(const std::string& what, int waitStatus) {
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == kSanitizerExit) {
        report(what + " failed a sanitizer check");
    } else if (WIFSIGNALED(waitStatus) && isCrashSignal(WTERMSIG(waitStatus))) {
        report(what + " crashed: " + strsignal(WTERMSIG(waitStatus)));
    }
}

// Starts a platform process and waits until it reports ready.
bool Supervisor::start(const std::vector<std::string>& args, const std::string& what, int inheritFd) {
    Started next{ChildProcess(), what};
    SpawnOptions options;
    options.stdoutFd = mLogFd;
    options.stderrFd = mLogFd;
    options.readyPipe = true;
    options.inheritFd = inheritFd;
    if (const int status = next.process.spawn(args, options); status != 0) {
        report("cannot start " + what + ": " + std::strerror(-status));
        return false;
    }
    const bool ready = next.process.awaitReady(kReadyTimeoutMs);
    mStarted.push_back(std::move(next));
    if (!ready) report(what + " did not become ready");
    return ready;
}

// Stops what we started, newest first. A process that ignores SIGTERM for
// two seconds is killed.
void Supervisor::stopAll() {
    for (auto it = mStarted.rbegin(); it != mStarted.rend(); ++it) {
        if (it->process.running()) noteExit(it->what, it->process.stop(kStopGraceMs));
    }
}

// Runs COMMAND with our standard streams and returns its wait status. As
// the namespace's init we also reap whatever else exits meanwhile.
int Supervisor::runCommand(const std::vector<std::string>& command) {
    ChildProcess process;
    SpawnOptions options;
    options.nullStdin = false;
    if (const int status = process.spawn(command, options); status != 0) {
        report(std::string("cannot start the command: ") + std::strerror(-status));
        return -1;
    }
    int status = 0;
    for (;;) {
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid == process.pid()) break;
        if (pid < 0 && errno != EINTR) {
            report(std::string("lost track of the command: ") + std::strerror(errno));
            return -1;
        }
        for (Started& s : mStarted) {
            if (s.process.pid() != pid) continue;
            s.process.markReaped();
            noteExit(s.what, status);
        }
    }
    process.markReaped();
    return status;
}

int Supervisor::run(const Options& options, const std::vector<std::string>& command, std::string* summary) {
    // The service manager runs as we do; it alone besides root may take the
    // context manager's seat.
    std::vector<std::string> driver = {"binderd", "--manager-uid", std::to_string(::geteuid())};
    if (mTraceFd >= 0) driver.insert(driver.end(), {"--trace-fd", std::to_string(mTraceFd)});
    if (mTraceFd >= 0 && mTraceText) driver.push_back("--trace-text");
    bool ok = !options.withDriver || (start(driver, "the binder driver", mTraceFd) &&
                                      (!options.withManager || start({"svcmgr"}, "the service manager")));
    for (size_t i = 0; ok && i < options.fixtures.size(); ++i) ok = start(options.fixtures[i].argv, options.fixtures[i].label);
    int exitStatus = kExitNotStarted;
    if (ok) {
        const int status = runCommand(command);
        if (status >= 0) exitStatus = exitCodeOf(status);
    }
    stopAll();
    if (ok && !mReports.empty() && exitStatus != kExitNotStarted) exitStatus = kExitPlatformFault;
    for (size_t i = 0; i < mReports.size(); ++i) *summary += (i == 0 ? "" : "; ") + mReports[i];
    return exitStatus;
}

}  // namespace binq::sandbox
