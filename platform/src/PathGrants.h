// What the caller at the other end of one path may reach: the handles the
// driver has granted it, as our local ids; and the reading of the caller's
// call frames, which carry in front of each call, in this order, the
// handles it let go of, the grants it carries, whether it is the last call
// on the path, and the call's ticket. Grants come from the driver itself,
// or carried by the caller and tagged by the driver with a key only the two
// of us know. Not locked: the path server guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "wire/Protocol.h"
#include "wire/Records.h"
#include "wire/SipHash.h"

namespace binq {

// One call read from a path: the transaction, pointing into its frame, and
// the ticket to hand the driver if the reply must go through it.
struct PathCall {
    wire::TransactionView transaction;
    protocol::PathTicket ticket{};
    bool last = false;  // the caller lets go of the path once it is answered
};

class PathGrants {
public:
    // Handle numbers kept as revoked on one path. The driver never hands a
    // process a number twice, so the set only refuses grants carried late or
    // replayed; past this a revoke still takes its grant away, and is not
    // kept.
    static constexpr size_t kMaxRevoked = 4096;

    explicit PathGrants(const wire::SipKey& key) : mKey(key) {}

    // From the driver itself.
    void grant(uint32_t handle, uint64_t local);
    void revoke(uint32_t handle);
    // A grant the caller carried; false when the driver did not make it.
    [[nodiscard]] bool admit(const protocol::GrantRecord& grant);
    // Reads one frame of a call from the caller: its revokes and grants,
    // applied in order, then its ticket and its call. False when the frame
    // breaks the protocol; the call is then not to be served, and the path
    // is to be closed.
    [[nodiscard]] bool takeCall(std::span<const uint8_t> body, PathCall* call);
    // The local id handle names; 0 when not granted.
    uint64_t find(uint32_t handle) const;
    // Whether handle was revoked on this path, and so names nothing for good.
    bool revoked(uint32_t handle) const { return mRevoked.contains(handle); }

private:
    wire::SipKey mKey;
    std::unordered_map<uint32_t, uint64_t> mGrants;
    // A number revoked on a path never names anything there again.
    std::unordered_set<uint32_t> mRevoked;
};

}  // namespace binq
