// A trace's lines as calls: the JSON lines binq-sandbox --trace writes
// (docs/tracing.md), read and checked against the schema. Fields may only
// ever be added at the end, so a line with more fields after the known ones
// (a newer binderd's) is read and the extra ones ignored; a known field
// missing, misplaced or of the wrong type is a fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace binq::trace {

struct TraceCall {
    size_t line = 0;  // 1-based, in the trace
    int64_t senderPid = 0;
    std::optional<int64_t> receiverPid;
    int64_t handle = 0;
    int64_t code = 0;
    int64_t flags = 0;
    int64_t dataSize = 0;
    std::optional<int64_t> status;  // none: never answered
    std::optional<int64_t> replySize;
    std::optional<double> durationUs;
    std::optional<std::string> senderName;
    std::optional<std::string> receiverName;
    std::vector<std::string> services;  // empty: not registered
    double startUs = 0;
    std::optional<double> deliveredUs;
    std::optional<double> answeredUs;
};

// Reads every line of text (a whole trace). Returns false with the fault,
// starting "line N: ", in *error for the first line that is not a call.
[[nodiscard]] bool readTrace(std::string_view text, std::vector<TraceCall>* calls, std::string* error);

}  // namespace binq::trace
