#include "tests/support/Subprocess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace binq::test {

namespace {

long long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

void removeTree(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            if (entry->d_type == DT_DIR) removeTree(child);
            else unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, int timeoutSeconds) {
    RunResult result;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const long long deadline = nowMs() + timeoutSeconds * 1000LL;
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        const long long left = deadline - nowMs();
        if (left <= 0) {
            timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (timedOut) result.status = -1;
    else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    else result.status = WEXITSTATUS(status);
    return result;
}

RunResult runInSandbox(const std::vector<std::string>& fixtures, const std::vector<std::string>& command,
                       Platform platform) {
    std::vector<std::string> argv = {BINQ_SOURCE_DIR "/tools/sandbox"};
    if (platform == Platform::kNoManager) argv.push_back("--no-manager");
    if (platform == Platform::kNoDriver) argv.push_back("--no-driver");
    for (const auto& f : fixtures) {
        argv.push_back("--fixture");
        argv.push_back(f);
    }
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    setenv("BINQ_BUILD_DIR", BINQ_BUILD_DIR, 1);
    return runProgram(argv);
}

std::string binDir() { return BINQ_BUILD_DIR "/bin"; }
std::string binqPath() { return binDir() + "/binq"; }

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted.push_back(c);
    }
    return quoted + "'";
}

TempDir::TempDir() {
    char pattern[] = "/tmp/binq-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) mPath = pattern;
}

TempDir::~TempDir() {
    if (!mPath.empty()) removeTree(mPath);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace binq::test
