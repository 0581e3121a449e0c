#include "driver/UnreadBudget.h"

#include <algorithm>

namespace binq::driver {

std::optional<ClientId> UnreadBudget::add(ClientId client, size_t bytes) {
    size_t& mine = mByClient[client];
    mine += bytes;
    mHeld += bytes;
    if (mine > mPerClient) return client;
    if (mHeld <= mTotal) return std::nullopt;
    // Over the total: the one holding most is the one reading least, and
    // dropping it frees the most for everyone else.
    const auto greediest = std::max_element(mByClient.begin(), mByClient.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
    return greediest->first;
}

void UnreadBudget::consume(ClientId client, size_t bytes) {
    const auto found = mByClient.find(client);
    if (found == mByClient.end()) return;
    const size_t taken = std::min(bytes, found->second);
    found->second -= taken;
    mHeld -= taken;
    if (found->second == 0) mByClient.erase(found);
}

void UnreadBudget::forget(ClientId client) {
    const auto found = mByClient.find(client);
    if (found == mByClient.end()) return;
    mHeld -= found->second;
    mByClient.erase(found);
}

size_t UnreadBudget::held(ClientId client) const {
    const auto found = mByClient.find(client);
    return found == mByClient.end() ? 0 : found->second;
}

}  // namespace binq::driver
