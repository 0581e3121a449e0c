// The transaction trace: one line for every call the driver routes, written
// when the call ends, as JSON (docs/tracing.md has the schema) or as a short
// text for a terminal. Calls still waiting when the trace ends are written
// then, as never answered. Used on the driver's one thread only.
//
// Lines are written as calls end, one write each, while the driver waits:
// a trace read slowly slows the instance, it loses nothing.
#pragma once

#include <cstdint>
#include <map>

#include "base/UniqueFd.h"
#include "driver/TraceLine.h"
#include "driver/TraceNames.h"
#include "driver/TransactionObserver.h"

namespace binq::driver {

class Trace : public TransactionObserver {
public:
    enum class Form { kJson, kText };
    struct Instant {
        int64_t wallNs;       // since the epoch, for the line's time
        int64_t monotonicNs;  // for durations
    };
    using Clock = Instant (*)();
    static Instant systemClock();

    explicit Trace(UniqueFd fd, Form form, Clock clock = systemClock,
                   TraceNames::ReadName readName = TraceNames::commandName)
        : mFd(std::move(fd)), mForm(form), mClock(clock), mOrigin(clock().monotonicNs), mNames(readName) {}
    ~Trace() override;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    void onConnect(pid_t pid) override { mNames.onConnect(pid); }
    void onCall(uint64_t id, const CallSeen& call, const wire::TransactionView& payload) override;
    void onDelivered(uint64_t id, const std::vector<uint64_t>& nodes) override;
    void onEnded(uint64_t id, status_t status) override;
    void onReply(uint64_t id, status_t status, const wire::TransactionView& reply) override;
    void onNodeGone(uint64_t node) override { mNames.onNodeGone(node); }

    // True once a write failed; the trace then stops, the driver goes on.
    bool failed() const { return mFailed; }

private:
    struct Pending {
        TraceEntry entry;
    };
    // Completes the entry of call id and writes it; unknown ids are ignored.
    void end(uint64_t id, status_t status, std::optional<uint32_t> replySize, uint32_t replyObjects);
    void write(const TraceEntry& entry);

    UniqueFd mFd;
    const Form mForm;
    const Clock mClock;
    const int64_t mOrigin;  // the monotonic clock at the trace's start
    TraceNames mNames;
    bool mFailed = false;
    // Ordered by id, so calls never answered are written in order of arrival.
    std::map<uint64_t, Pending> mPending;
};

}  // namespace binq::driver
