// Every text binq-trace prints and its exit statuses, in one place; the rest
// of the tool uses these names and writes no literals of its own.
#pragma once

namespace binq::trace::texts {

// Exit statuses.
inline constexpr int kExitDone = 0;      // the timeline or summary was written
inline constexpr int kExitUsage = 2;     // bad command line
inline constexpr int kExitBadInput = 3;  // the trace cannot be read or a line is not a trace line; output unwritable

inline constexpr char kUsage[] =
    "Usage: binq-trace timeline TRACE\n"
    "       binq-trace summary [--json] TRACE\n"
    "       binq-trace -h|--help\n"
    "Reads a trace written by binq-sandbox --trace (JSON lines; - for standard\n"
    "input) and writes, to standard output:\n"
    "   timeline: the calls as Chrome trace event JSON, one track per process\n"
    "   summary:  one row per service and code: calls, failures, median and\n"
    "             99th-percentile duration, bytes\n"
    "Options:\n"
    "   --json:     (summary) print one JSON array instead of a table\n"
    "   -h, --help: print this text\n"
    "Exit status: 0 written, 2 usage error, 3 unreadable or malformed trace.\n";

// Every diagnostic is one line on standard error with this prefix.
inline constexpr char kPrefix[] = "binq-trace: ";
inline constexpr char kSeeHelp[] = " (see binq-trace --help)";
inline constexpr char kUnknownVerb[] = "unknown command ";
inline constexpr char kUnknownOption[] = "unknown option ";
inline constexpr char kNoVerb[] = "no command given";
inline constexpr char kNoTrace[] = "no trace file given";
inline constexpr char kExtraWord[] = "unexpected argument ";
inline constexpr char kCannotOpen[] = "cannot open ";
inline constexpr char kWriteFailed[] = "cannot write to standard output";

// Faults of a trace: "FILE: line N: " and what is wrong.
inline constexpr char kLineNumber[] = "line ";
inline constexpr char kNotJson[] = "not JSON: ";
inline constexpr char kCutShort[] = "cut short (the trace ends inside this line): ";
inline constexpr char kNotObject[] = "not a JSON object";
inline constexpr char kMissingField[] = "no field \"%s\" (a trace from an older binderd?)";
inline constexpr char kWrongField[] = "field %zu is \"%s\" where \"%s\" belongs";
inline constexpr char kWrongType[] = "field \"%s\" is not %s";
inline constexpr char kEmptyTrace[] = "the trace holds no calls";

// What a field must be, for kWrongType.
inline constexpr char kTypeCount[] = "a whole number";
inline constexpr char kTypeCountOrNull[] = "a whole number or null";
inline constexpr char kTypeMicros[] = "a number";
inline constexpr char kTypeMicrosOrNull[] = "a number or null";
inline constexpr char kTypeString[] = "a string";
inline constexpr char kTypeStringOrNull[] = "a string or null";
inline constexpr char kTypeNames[] = "an array of strings or null";

// The JSON reader's faults, with the column they were found at.
inline constexpr char kJsonAtColumn[] = " at column ";
inline constexpr char kJsonTrailing[] = "text after the value";
inline constexpr char kJsonBadValue[] = "no value";
inline constexpr char kJsonTooDeep[] = "nested too deep";
inline constexpr char kJsonEnded[] = "the line ends inside a value";
inline constexpr char kJsonBadKey[] = "a member name must be a string";
inline constexpr char kJsonNoColon[] = "no ':' after a member name";
inline constexpr char kJsonNoComma[] = "no ',' between values";
inline constexpr char kJsonBadEscape[] = "a bad escape in a string";
inline constexpr char kJsonControl[] = "a control character in a string";

// What the timeline and summary call things.
inline constexpr char kServiceManager[] = "service manager";
inline constexpr char kHandle[] = "handle ";
inline constexpr char kNobody[] = "nobody";
inline constexpr char kPid[] = "pid ";
inline constexpr char kCode[] = " code ";
inline constexpr char kWaiting[] = "waiting";
inline constexpr char kHandling[] = "handling";
inline constexpr char kLane[] = "lane ";
inline constexpr char kCategory[] = "binder";
inline constexpr char kSummaryHeader[] = "SERVICE\tCODE\tCALLS\tFAILED\tMEDIAN_US\tP99_US\tBYTES\n";

}  // namespace binq::trace::texts
