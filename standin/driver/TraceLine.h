// One line of the transaction trace, in either of its forms: a JSON object
// (the stable schema of docs/tracing.md) or a short text for a terminal.
// Pure, so the forms can be checked on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver/TransactionObserver.h"

namespace binq::driver {

struct TraceEntry {
    int64_t wallNs = 0;  // when the call reached the driver, since the epoch
    CallSeen call;
    // How it ended; absent when it had not ended by the end of the trace.
    std::optional<status_t> status;
    // The receiver's reply, when there was one.
    std::optional<uint32_t> replySize;
    uint32_t replyObjects = 0;
    int64_t durationNs = 0;  // from its arrival to its end
    const char* route = "driver";
};

// Both end with a newline.
std::string jsonLine(const TraceEntry& entry);
std::string textLine(const TraceEntry& entry);

}  // namespace binq::driver
