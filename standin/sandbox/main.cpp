// binq-sandbox: runs a command inside a fresh, private platform instance.
// Options and exit statuses: SandboxOptions.h and man/binq-sandbox.1.
//
// A new network namespace gives the instance its own driver address (the
// address is an abstract socket name), a new pid namespace makes sure nothing
// it started outlives it, and a new mount namespace gives it a /proc that
// shows only its own processes. The instance's init (Supervisor) starts the
// driver, the service manager and each fixture, runs COMMAND with our
// standard streams and stops everything in reverse order. The platform's own
// output goes to a log file, so COMMAND's streams carry COMMAND's alone; we
// name the log after COMMAND has finished when something went wrong.

#include <signal.h>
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
#include "sandbox/Namespaces.h"
#include "sandbox/PlatformLog.h"
#include "sandbox/SandboxOptions.h"
#include "sandbox/Supervisor.h"
#include "sandbox/TraceOutput.h"

using namespace binq;
using namespace binq::sandbox;

namespace {

// A report longer than this is cut, so the pipe never fills.
constexpr size_t kMaxSummary = 4000;

std::string selfDirectory() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash != nullptr) *slash = '\0';
    return path;
}

// The helpers sit beside us in the build tree; installed, they are in the
// folder the build computed relative to the executables' folder.
void putHelpersOnPath() {
    const std::string self = selfDirectory();
    const std::string installed = self + "/" + BINQ_HELPER_DIR_FROM_BIN;
    std::string front = self;
    if (::access((installed + "/binderd").c_str(), X_OK) == 0) front = installed + ":" + self;
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (front + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
}

std::string readAll(const UniqueFd& fd) {
    std::string text;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The instance's init: returns the sandbox's exit status and sends its
// summary of what went wrong, if anything, through summaryFd.
int runInstance(const Options& options, const std::vector<std::string>& command, const TraceOutput& trace, int logFd,
                int summaryFd) {
    // Should we vanish, the whole instance goes with us.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    mountPrivateProc();
    Supervisor supervisor(logFd);
    if (trace.fd.valid()) supervisor.traceTo(trace.fd.get(), trace.text);
    std::string summary;
    const int status = supervisor.run(options, command, &summary);
    if (summary.size() > kMaxSummary) summary.resize(kMaxSummary);
    (void)!::write(summaryFd, summary.data(), summary.size());
    return status;
}

int usageError(const std::string& error) {
    std::fprintf(stderr, "binq-sandbox: %s\n%s", error.c_str(), kUsage);
    return kExitNotStarted;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, &options, &error)) return usageError(error);
    if (options.help) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : kExitNotStarted;
    }
    const std::vector<std::string> command(argv + options.commandAt, argv + argc);
    putHelpersOnPath();

    // Opened out here: see TraceOutput.h.
    TraceOutput trace;
    if (!options.trace.empty() && !openTraceOutput(options.trace, &trace, &error)) {
        std::fprintf(stderr, "binq-sandbox: %s\n", error.c_str());
        return kExitNotStarted;
    }
    PlatformLog log;
    UniqueFd summaryRead, summaryWrite;
    if (!log.create()) return kExitNotStarted;
    if (makePipe(&summaryRead, &summaryWrite) != 0 || !enterNamespaces()) {
        log.remove();
        return kExitNotStarted;
    }
    ChildProcess init;
    const auto instance = [&] { return runInstance(options, command, trace, log.fd(), summaryWrite.get()); };
    if (const int started = init.fork(instance); started != 0) {
        std::fprintf(stderr, "binq-sandbox: fork: %s\n", std::strerror(-started));
        log.remove();
        return kExitNotStarted;
    }
    summaryWrite.reset();
    // Terminal signals reach the command directly; we only wait for it.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    const int status = init.wait();
    std::string summary = readAll(summaryRead);
    int exitStatus = exitCodeOf(status);
    if (summary.empty() && WIFSIGNALED(status)) {
        summary = std::string("the platform's init was killed: ") + strsignal(WTERMSIG(status));
        exitStatus = kExitPlatformFault;
    }
    if (summary.empty()) {
        log.remove();
    } else {
        std::fprintf(stderr, "binq-sandbox: %s; the platform's output is in %s\n", summary.c_str(), log.path().c_str());
    }
    // Leave without exit-time hooks: since unshare(CLONE_NEWPID), any helper
    // such a hook would start (a leak checker's, say) lands in the new pid
    // namespace, which is gone by now.
    std::fflush(nullptr);
    ::_exit(exitStatus);
}
