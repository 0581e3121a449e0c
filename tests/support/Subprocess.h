// Runs a program to completion with captured standard output and error, for
// end-to-end tests. Also a scoped temporary folder.
#pragma once

#include <string>
#include <vector>

namespace binq::test {

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

// Runs argv (argv[0] looked up on PATH) with stdin from /dev/null. Gives up
// and kills it after timeoutSeconds, returning status -1.
RunResult runProgram(const std::vector<std::string>& argv, int timeoutSeconds = 120);

enum class Platform { kFull, kNoManager, kNoDriver };

// tools/sandbox [--no-manager|--no-driver] --fixture F... -- command...
RunResult runInSandbox(const std::vector<std::string>& fixtures, const std::vector<std::string>& command,
                       Platform platform = Platform::kFull);

// The binq executable and the folder of all built executables.
std::string binqPath();
std::string binDir();

// The shell-quoted form of text, for building fixture command lines.
std::string shellQuote(const std::string& text);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

std::string readFile(const std::string& path);
std::vector<std::string> readLines(const std::string& path);

}  // namespace binq::test
