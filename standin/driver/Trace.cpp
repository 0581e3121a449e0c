#include "driver/Trace.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace binq::driver {

namespace {

int64_t nanosOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

Trace::Instant Trace::systemClock() { return {nanosOf(CLOCK_REALTIME), nanosOf(CLOCK_MONOTONIC)}; }

Trace::~Trace() {
    for (const auto& [id, pending] : mPending) write(pending.entry);
}

void Trace::onCall(uint64_t id, const CallSeen& call, const wire::TransactionView& payload) {
    if (mFailed) return;
    mNames.onCall(id, call, payload);
    const Instant now = mClock();
    TraceEntry entry;
    entry.wallNs = now.wallNs;
    entry.call = call;
    entry.senderName = mNames.processName(call.senderPid);
    if (call.receiverPid != 0) entry.receiverName = mNames.processName(call.receiverPid);
    entry.services = mNames.servicesOf(call.node);
    entry.startNs = now.monotonicNs - mOrigin;
    mPending[id] = Pending{entry};
}

void Trace::onDelivered(uint64_t id, const std::vector<uint64_t>& nodes) {
    mNames.onDelivered(id, nodes);
    const auto found = mPending.find(id);
    if (found != mPending.end()) found->second.entry.deliveredNs = mClock().monotonicNs - mOrigin;
}

void Trace::onEnded(uint64_t id, status_t status) {
    mNames.onEnded(id);
    end(id, status, std::nullopt, 0);
}

void Trace::onReply(uint64_t id, status_t status, const wire::TransactionView& reply) {
    if (status == kOk) mNames.onReply(id, reply);
    else mNames.onEnded(id);
    const auto found = mPending.find(id);
    if (found != mPending.end()) found->second.entry.answeredNs = mClock().monotonicNs - mOrigin;
    const status_t outcome = status != kOk ? status : reply.record.status;
    // A failed reply reaches the caller with no data, whatever it held.
    const bool carried = outcome == kOk;
    end(id, outcome, carried ? static_cast<uint32_t>(reply.data.size()) : 0u,
        carried ? static_cast<uint32_t>(reply.objectCount()) : 0u);
}

void Trace::end(uint64_t id, status_t status, std::optional<uint32_t> replySize, uint32_t replyObjects) {
    const auto found = mPending.find(id);
    if (found == mPending.end()) return;
    TraceEntry entry = found->second.entry;
    entry.status = status;
    entry.replySize = replySize;
    entry.replyObjects = replyObjects;
    entry.durationNs = mClock().monotonicNs - mOrigin - entry.startNs;
    mPending.erase(found);
    write(entry);
}

void Trace::write(const TraceEntry& entry) {
    if (mFailed) return;
    const std::string line = mForm == Form::kJson ? jsonLine(entry) : textLine(entry);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(mFd.get(), line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            mFailed = true;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace binq::driver
