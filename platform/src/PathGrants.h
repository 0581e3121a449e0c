// What the caller at the other end of one path may reach: the handles the
// driver has granted it, as our local ids; and the reading of the caller's
// call frames, which may carry grants in front. Grants come from the driver
// itself, or carried by the caller and tagged by the driver with a key only
// the two of us know. Not locked: the path server guards it.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "wire/Protocol.h"
#include "wire/Records.h"
#include "wire/SipHash.h"

namespace binq {

class PathGrants {
public:
    explicit PathGrants(const wire::SipKey& key) : mKey(key) {}

    // From the driver itself.
    void grant(uint32_t handle, uint64_t local) { mGrants[handle] = local; }
    void revoke(uint32_t handle);
    // A grant the caller carried; false when the driver did not make it.
    [[nodiscard]] bool admit(const protocol::GrantRecord& grant);
    // Reads one frame of a call from the caller: the grants in front, each
    // admitted, and the call, which points into body. False when the frame
    // breaks the protocol; grants admitted before the fault stay.
    [[nodiscard]] bool takeCall(std::span<const uint8_t> body, wire::TransactionView* call,
                                protocol::PathTicket* ticket);
    // The local id handle names; 0 when not granted.
    uint64_t find(uint32_t handle) const;

private:
    wire::SipKey mKey;
    std::unordered_map<uint32_t, uint64_t> mGrants;
    // A number revoked on a path is never granted there again, so a carried
    // grant for one is late or replayed.
    std::unordered_set<uint32_t> mRevoked;
};

}  // namespace binq
