// binq-trace: turns the JSON lines of binq-sandbox --trace into a timeline
// for a trace viewer, or a summary of the calls per service and code.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "decoder/StandardStreams.h"
#include "tracetool/CommandLine.h"
#include "tracetool/Summary.h"
#include "tracetool/Timeline.h"
#include "tracetool/TraceCall.h"
#include "tracetool/TraceTexts.h"

namespace binq::trace {

namespace {

// A trace of a long run is large; this bounds what one can make the tool hold.
constexpr size_t kMaxTraceBytes = size_t{1} << 30;

int report(int status, const std::string& message) {
    (void)writeAll(STDERR_FILENO, texts::kPrefix + message + "\n");
    return status;
}

int writeResult(const std::string& text) {
    return writeAll(STDOUT_FILENO, text) ? texts::kExitDone : report(texts::kExitBadInput, texts::kWriteFailed);
}

int run(int argc, const char* const argv[]) {
    TraceOptions options;
    std::string error;
    if (!parseCommandLine(argc, argv, &options, &error)) return report(texts::kExitUsage, error + texts::kSeeHelp);
    if (options.help) return writeResult(texts::kUsage);

    const bool standardInput = options.trace == "-";
    const UniqueFd file(standardInput ? -1 : ::open(options.trace.c_str(), O_RDONLY | O_CLOEXEC));
    if (!standardInput && !file.valid())
        return report(texts::kExitBadInput, texts::kCannotOpen + options.trace + ": " + std::strerror(errno));
    std::string text;
    std::vector<TraceCall> calls;
    if (!readAll(standardInput ? STDIN_FILENO : file.get(), kMaxTraceBytes, &text, &error) ||
        !readTrace(text, &calls, &error))
        return report(texts::kExitBadInput, options.trace + ": " + error);
    if (options.verb == Verb::kSummary) {
        const std::vector<SummaryRow> rows = summarize(calls);
        return writeResult(options.json ? summaryJson(rows) : summaryTable(rows));
    }
    return writeResult(timelineJson(buildTimeline(calls), calls));
}

}  // namespace

}  // namespace binq::trace

int main(int argc, char* argv[]) { return binq::trace::run(argc, argv); }
