// A fixture host started by a test running inside a sandbox, stopped when it
// goes out of scope.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/ChildProcess.h"

namespace binq::test {

class FixtureProcess {
public:
    // Starts fixture-host with args and waits until it has registered every
    // service (true) or has exited (false).
    bool start(const std::vector<std::string>& args);
    // Waits for the process to exit and returns its exit status.
    int wait() { return mProcess.running() ? exitCodeOf(mProcess.wait()) : -1; }
    // Kills it (SIGKILL) and reaps it.
    void kill() { mProcess.kill(); }
    pid_t pid() const { return mProcess.pid(); }

private:
    ChildProcess mProcess;
};

}  // namespace binq::test
