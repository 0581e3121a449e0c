// One line of the transaction trace, in either of its forms: a JSON object
// (the stable schema of docs/tracing.md) or a short text for a terminal.
// Pure, so the forms can be checked on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    // Command names (empty: unknown), and the names the called object is
    // registered under (none: not registered).
    std::string senderName;
    std::string receiverName;
    std::vector<std::string> services;
    // On the trace's own clock, from its start: the call's arrival, when the
    // driver passed it to the receiver and when the receiver's reply came.
    int64_t startNs = 0;
    std::optional<int64_t> deliveredNs;
    std::optional<int64_t> answeredNs;
};

// Both end with a newline.
std::string jsonLine(const TraceEntry& entry);
std::string textLine(const TraceEntry& entry);

}  // namespace binq::driver
