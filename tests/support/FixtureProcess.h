// A fixture host started by a test running inside a sandbox, stopped when it
// goes out of scope.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace binq::test {

class FixtureProcess {
public:
    // Starts fixture-host with args and waits until it has registered every
    // service (true) or has exited (false).
    bool start(const std::vector<std::string>& args);
    // Waits for the process to exit and returns its exit status.
    int wait();
    // Kills it (SIGKILL) and reaps it.
    void kill();
    pid_t pid() const { return mPid; }

    FixtureProcess() = default;
    ~FixtureProcess() { kill(); }
    FixtureProcess(const FixtureProcess&) = delete;
    FixtureProcess& operator=(const FixtureProcess&) = delete;

private:
    pid_t mPid = -1;
};

}  // namespace binq::test
