/*
 * Runs a child program with its standard output and error captured through two pipes, draining
 * both under one deadline so that neither pipe can fill and stall the child. runInSandbox builds
 * the sandbox's command line and hands it to runProgram. The rest are path, quoting and
 * file-reading helpers, and a temporary directory that is removed with its contents when the
 * TempDir goes.
 */
#include "tests/support/Subprocess.h"

#include <dirent.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/ChildProcess.h"
#include "base/UniqueFd.h"

namespace binq::test {

namespace {

// Monotonic milliseconds, so a change to the wall clock cannot move the deadline.
long long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Depth first: files are unlinked and each entry reported as DT_DIR is emptied, so that the final
// rmdir meets an empty folder.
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
    UniqueFd outRead, outWrite, errRead, errWrite;
    if (makePipe(&outRead, &outWrite) != 0 || makePipe(&errRead, &errWrite) != 0) return result;
    ChildProcess child;
    SpawnOptions options;
    options.stdoutFd = outWrite.get();
    options.stderrFd = errWrite.get();
    if (child.spawn(argv, options) != 0) return result;
    // The parent's copies of the write ends are closed here; otherwise the reads below would never
    // see end-of-file and every run would last until the deadline.
    outWrite.reset();
    errWrite.reset();
    UniqueFd* sources[2] = {&outRead, &errRead};
    std::string* sinks[2] = {&result.out, &result.err};
    // For example, timeoutSeconds 120 gives now + 120000 ms, and each poll waits at most the
    // milliseconds still left.
    const long long deadline = nowMs() + timeoutSeconds * 1000LL;
    while (outRead.valid() || errRead.valid()) {
        const long long left = deadline - nowMs();
        if (left <= 0) {
            child.kill();
            // status keeps its default of -1, and the output read so far is returned with it.
            return result;  // status -1: timed out
        }
        pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A source already reset gives a negative descriptor, which poll ignores and this loop
            // skips; a hang-up also sets revents, so the read below returns 0 and resets that
            // source.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) sinks[i]->append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR) sources[i]->reset();
        }
    }
    // Waits only once both pipes have closed or failed.
    result.status = exitCodeOf(child.wait());
    return result;
}

RunResult runInSandbox(const std::vector<std::string>& fixtures, const std::vector<std::string>& command,
                       Platform platform) {
    std::vector<std::string> argv = {binDir() + "/binq-sandbox"};
    if (platform == Platform::kNoManager) argv.push_back("--no-manager");
    if (platform == Platform::kNoDriver) argv.push_back("--no-driver");
    for (const auto& f : fixtures) {
        argv.push_back("--fixture");
        argv.push_back(f);
    }
    // Separates the sandbox's own options from the command it is to run.
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    return runProgram(argv);
}

std::string binDir() { return BINQ_BUILD_DIR "/bin"; }
std::string binqPath() { return binDir() + "/binq"; }

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // Each quote becomes close-quote, escaped quote, reopen: it's gives 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted.push_back(c);
    }
    return quoted + "'";
}

TempDir::TempDir() {
    char pattern[] = "/tmp/binq-test-XXXXXX";
    // mkdtemp fills in the Xs in place; on failure mPath stays empty and the destructor removes
    // nothing.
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
    // getline drops each newline, so a file ending in one gives no empty last line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace binq::test
