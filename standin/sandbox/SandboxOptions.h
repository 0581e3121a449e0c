// The command line of binq-sandbox and its exit statuses. Parsing is pure,
// so the rest of the sandbox only reads the result.
#pragma once

#include <string>
#include <vector>

namespace binq::sandbox {

// The platform could not be set up: bad options, no namespaces, no log, or a
// platform process that failed to start or to become ready. COMMAND never ran.
constexpr int kExitNotStarted = 124;
// A platform process crashed or failed a sanitizer check while COMMAND ran;
// whatever COMMAND made of it, the instance was faulty.
constexpr int kExitPlatformFault = 125;

extern const char kUsage[];

struct FixtureCommand {
    std::vector<std::string> argv;  // run as is, or through /bin/sh
    std::string label;              // how reports name it
};

struct Options {
    bool help = false;
    bool withDriver = true;
    bool withManager = true;
    std::vector<FixtureCommand> fixtures;
    // --trace: where the driver writes a line per transaction; "-" for our
    // standard error, in the text form.
    std::string trace;
    int commandAt = 0;  // index in argv of COMMAND
};

// Reads argv[1..] up to and including "--". On error returns false and sets
// *error to a one-line explanation.
bool parseOptions(int argc, char** argv, Options* out, std::string* error);

}  // namespace binq::sandbox
