/*
 * Charges each client's unfinished frame to a Budget by the change since the previous call, and
 * notes in mSince when that frame began. hold updates both, while overdue and msUntilOverdue read
 * only mSince.
 */
#include "driver/PartialFrames.h"

#include <algorithm>
#include <climits>

namespace binq::driver {

std::optional<ClientId> PartialFrames::hold(ClientId client, size_t bytes, bool newFrame, Clock::time_point now) {
    if (bytes == 0) {
        // Whose account it is stays: only a client that goes is forgotten.
        mBytes.consume(client, mBytes.held(client));
        mSince.erase(client);
        return std::nullopt;
    }
    // try_emplace keeps the start time of a wait already under way; only a new frame moves it to
    // now.
    Clock::time_point& since = mSince.try_emplace(client, now).first->second;
    if (newFrame) since = now;
    const size_t before = mBytes.held(client);
    // Shrinking only gives back bytes: held 300 and now 120 consumes 180, and no one needs
    // dropping.
    if (bytes < before) {
        mBytes.consume(client, before - bytes);
        return std::nullopt;
    }
    // Only the growth is charged: 120 to 300 adds 180, which may pass a cap and name a client to
    // drop.
    return mBytes.add(client, bytes - before);
}

void PartialFrames::forget(ClientId client) {
    mBytes.forget(client);
    mSince.erase(client);
}

std::vector<ClientId> PartialFrames::overdue(Clock::time_point now) const {
    std::vector<ClientId> late;
    for (const auto& [client, since] : mSince) {
        if (now - since >= mLimit) late.push_back(client);
    }
    return late;
}

int PartialFrames::msUntilOverdue(Clock::time_point now) const {
    if (mSince.empty()) return -1;
    const auto first = std::min_element(mSince.begin(), mSince.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first->second + mLimit - now).count();
    // A wait already past the limit gives a negative count, which is clamped to 0 so the caller's
    // wait returns at once.
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

}  // namespace binq::driver
