// A child process with one owner: started from an argument vector or a
// function, optionally waited for through the readiness handshake, and
// stopped and reaped when its owner goes. Used by the sandbox, the test
// support and the benchmarks.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

namespace binq {

struct SpawnOptions {
    // Standard input from /dev/null rather than the parent's.
    bool nullStdin = true;
    // Standard output to /dev/null.
    bool nullStdout = false;
    // Descriptors to put in place of standard output and error; -1 keeps
    // the parent's.
    int stdoutFd = -1;
    int stderrFd = -1;
    // Appends "--ready-fd N" to the arguments; awaitReady() then waits.
    bool readyPipe = false;
    // A descriptor of ours the program gets too, under the same number,
    // though it is close-on-exec here; -1 for none.
    int inheritFd = -1;
};

class ChildProcess {
public:
    ChildProcess() = default;
    // A child still running is killed and reaped.
    ~ChildProcess() { kill(); }
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs argv (argv[0] looked up on PATH). A child that cannot exec says
    // so on its standard error and exits with 127. Returns 0 or a negative
    // errno when no child could be made.
    [[nodiscard]] int spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});
    // Runs body in a forked copy of this process and exits with its result.
    [[nodiscard]] int fork(const std::function<int()>& body);

    // See SpawnOptions::readyPipe. False when the child did not announce
    // readiness within timeoutMs.
    [[nodiscard]] bool awaitReady(int timeoutMs);

    // Blocks until the child exits and returns its wait status.
    int wait();
    // SIGTERM, then SIGKILL after graceMs; returns the wait status.
    int stop(int graceMs);
    // SIGKILL and reap. Harmless when nothing runs.
    void kill();
    // The child was reaped elsewhere (by an init's wait for any child):
    // forget it, so that its pid, perhaps reused, is never signalled.
    void markReaped() { mPid = -1; }

    pid_t pid() const { return mPid; }
    bool running() const { return mPid > 0; }

private:
    pid_t mPid = -1;
    UniqueFd mReady;
};

// The shell's reading of a wait status: the exit status, or 128 + signal.
int exitCodeOf(int waitStatus);

}  // namespace binq
