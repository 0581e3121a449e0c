// Shared pieces of the binq end-to-end tests: each case runs the real binq
// in a fresh sandbox with the fixture services it names.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/Subprocess.h"

namespace binq::test {

// Written out literally: the exact text is the contract.
inline const std::string kUsage =
    "Usage: binq [-h|-?]\n"
    "       binq list\n"
    "       binq check SERVICE\n"
    "       binq call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

inline RunResult binq(const std::vector<std::string>& fixtures, std::vector<std::string> args,
                      Platform platform = Platform::kFull) {
    args.insert(args.begin(), "binq");
    return runInSandbox(fixtures, args, platform);
}

// One line of a fixture host's transaction log, split into its fields:
// service, code, flags, pid, euid, data, objects.
inline std::map<std::string, std::string> parseLogLine(const std::string& line) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        const std::string field = line.substr(start, end - start);
        const size_t eq = field.find('=');
        if (eq != std::string::npos) fields[field.substr(0, eq)] = field.substr(eq + 1);
        start = end + 1;
    }
    return fields;
}

inline std::vector<std::map<std::string, std::string>> readLog(const std::string& path) {
    std::vector<std::map<std::string, std::string>> entries;
    for (const auto& line : readLines(path)) entries.push_back(parseLogLine(line));
    return entries;
}

}  // namespace binq::test
