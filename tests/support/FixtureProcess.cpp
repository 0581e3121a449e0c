#include "tests/support/FixtureProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/Subprocess.h"

namespace binq::test {

bool FixtureProcess::start(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const std::string host = binDir() + "/fixture-host";
    const std::string readyFd = std::to_string(fds[1]);
    mPid = fork();
    if (mPid == 0) {
        fcntl(fds[1], F_SETFD, 0);
        std::vector<char*> argv = {const_cast<char*>(host.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(const_cast<char*>("--ready-fd"));
        argv.push_back(const_cast<char*>(readyFd.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char line[8] = {};
    ssize_t n;
    while ((n = read(fds[0], line, sizeof line - 1)) < 0 && errno == EINTR) {
    }
    close(fds[0]);
    return n > 0 && std::strncmp(line, "ready", 5) == 0;
}

int FixtureProcess::wait() {
    if (mPid <= 0) return -1;
    int status = 0;
    waitpid(mPid, &status, 0);
    mPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void FixtureProcess::kill() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGKILL);
    wait();
}

}  // namespace binq::test
