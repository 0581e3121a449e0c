// The platform instance as its init process sees it: starts the driver, the
// service manager and the fixtures, runs COMMAND, reaps whatever exits, and
// stops everything in reverse order.
#pragma once

#include <string>
#include <vector>

#include "base/ChildProcess.h"
#include "sandbox/SandboxOptions.h"

namespace binq::sandbox {

class Supervisor {
public:
    // The platform processes' standard output and error, and our reports
    // about them, go to logFd (borrowed, not owned); COMMAND keeps ours.
    explicit Supervisor(int logFd) : mLogFd(logFd) {}
    // Has the driver write its transaction trace to fd (borrowed), as text
    // or as JSON lines.
    void traceTo(int fd, bool text) {
        mTraceFd = fd;
        mTraceText = text;
    }

    // Returns the sandbox's exit status. Each problem with the platform is
    // logged as it happens; *summary gets them all on one line, or stays
    // empty when there was none.
    int run(const Options& options, const std::vector<std::string>& command, std::string* summary);

private:
    struct Started {
        ChildProcess process;
        std::string what;
    };

    // inheritFd: a descriptor the process is given; -1 for none.
    bool start(const std::vector<std::string>& args, const std::string& what, int inheritFd = -1);
    int runCommand(const std::vector<std::string>& command);
    void stopAll();
    void noteExit(const std::string& what, int waitStatus);
    void report(const std::string& text);

    int mLogFd;
    int mTraceFd = -1;
    bool mTraceText = false;
    std::vector<Started> mStarted;
    std::vector<std::string> mReports;
};

}  // namespace binq::sandbox
