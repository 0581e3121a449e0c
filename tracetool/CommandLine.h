// The command line of binq-trace: a command word, its options, the trace.
#pragma once

#include <string>

namespace binq::trace {

enum class Verb { kTimeline, kSummary };

struct TraceOptions {
    Verb verb = Verb::kTimeline;
    bool json = false;
    bool help = false;
    std::string trace;  // a file name, or "-" for standard input
};

// Reads argv[1..argc). Options may come anywhere before a "--"; -h or --help
// stops the reading with help set. Returns false with the fault (without
// prefix) in *error for an unknown command or option, an option the command
// does not take, or a trace missing or followed by more words.
[[nodiscard]] bool parseCommandLine(int argc, const char* const argv[], TraceOptions* out, std::string* error);

}  // namespace binq::trace
