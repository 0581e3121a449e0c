// What the driver holds of frames its clients have begun and not finished:
// the bytes, against one budget over all clients, and how long each has been
// waited for. A client that sends half a frame and stalls, or trickles one
// byte by byte, holds the driver's memory only so long and so much.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "driver/Driver.h"
#include "driver/Budget.h"

namespace binq::driver {

class PartialFrames {
public:
    using Clock = std::chrono::steady_clock;
    // One client holds one frame at most, so its own cap is never what
    // stops it; its uid's is.
    static constexpr Budget::Caps kDefaultCaps{32u << 20, 16u << 20, 32u << 20, 8u << 20};
    static constexpr Clock::duration kDefaultLimit = std::chrono::seconds(5);

    explicit PartialFrames(Budget::Caps caps = kDefaultCaps, Clock::duration limit = kDefaultLimit)
        : mBytes(caps), mLimit(limit) {}
    // One cap over all clients, whatever their uid.
    PartialFrames(size_t total, Clock::duration limit) : PartialFrames(Budget::Caps{total, total, total}, limit) {}

    // Whose uid a client's frames are charged to; see Budget::enroll.
    void enroll(ClientId client, uid_t uid, bool privileged) { mBytes.enroll(client, uid, privileged); }

    // What a client's reader now holds for a frame not yet whole: bytes, 0
    // when it holds none. newFrame: the frame it holds began since the last
    // call (one before it was finished), so its wait starts again. Returns
    // the client to drop when the total is passed: the one holding most.
    // The caller drops it and calls forget().
    [[nodiscard]] std::optional<ClientId> hold(ClientId client, size_t bytes, bool newFrame, Clock::time_point now);
    void forget(ClientId client);

    // Clients whose unfinished frame began the limit or longer before now.
    std::vector<ClientId> overdue(Clock::time_point now) const;
    // Milliseconds until the next client is overdue, rounded up so that a
    // wait for it never ends early; -1 when no frame is waited for.
    int msUntilOverdue(Clock::time_point now) const;

    size_t held(ClientId client) const { return mBytes.held(client); }
    // Whether any frame, or client's, is waited for: when none is, there
    // is nothing to time, and no clock need be read.
    bool waiting() const { return !mSince.empty(); }
    bool waitsFor(ClientId client) const { return mSince.contains(client); }
    size_t total() const { return mBytes.total(); }

private:
    // Bytes held, capped the way unread returns are.
    Budget mBytes;
    const Clock::duration mLimit;
    // When each client's unfinished frame began.
    std::unordered_map<ClientId, Clock::time_point> mSince;
};

}  // namespace binq::driver
