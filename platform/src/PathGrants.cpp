#include "PathGrants.h"

#include "wire/Records.h"

namespace binq {

using namespace protocol;

namespace {

// kCmdPathRevoke's payload.
struct RevokeRecord {
    uint32_t handle;
    uint32_t reserved;
};

}  // namespace

void PathGrants::grant(uint32_t handle, uint64_t local) {
    if (!mRevoked.contains(handle)) mGrants[handle] = local;
}

void PathGrants::revoke(uint32_t handle) {
    mGrants.erase(handle);
    // The driver never hands the number out again, so remembering it only
    // keeps a late grant of it out; past the bound the memory matters more,
    // and refusing the call would leave a caller that looks a service up
    // and lets it go again and again without its answer.
    if (mRevoked.size() < kMaxRevoked) mRevoked.insert(handle);
}

bool PathGrants::admit(const GrantRecord& carried) {
    if (carried.path != 0 || carried.reserved != 0 ||
        carried.tag != wire::grantTag(mKey, carried.handle, carried.node))
        return false;
    // A revoke that overtook the grant it takes back wins.
    grant(carried.handle, carried.node);
    return true;
}

bool PathGrants::takeCall(std::span<const uint8_t> body, PathCall* call) {
    wire::ByteReader in(body);
    uint32_t command = 0;
    bool wellFormed = in.take(&command);
    while (wellFormed && command == kCmdPathRevoke) {
        RevokeRecord record{};
        wellFormed = in.take(&record) && record.reserved == 0 && in.take(&command);
        if (wellFormed) revoke(record.handle);
    }
    while (wellFormed && command == kCmdPathGrant) {
        GrantRecord grant{};
        // A grant that does not check was made up by the caller.
        wellFormed = in.take(&grant) && admit(grant) && in.take(&command);
    }
    call->last = wellFormed && command == kCmdPathLast;
    if (call->last) {
        uint32_t zero = 1;
        wellFormed = in.take(&zero) && zero == 0 && in.take(&command);
    }
    // One ticket, right in front of the call; whatever else comes there is
    // out of order.
    wellFormed = wellFormed && command == kCmdPathTicket && in.take(&call->ticket) && in.take(&command);
    // Calls with object records or without a reply never come this way; a
    // caller that sends one does not follow the protocol.
    wire::TransactionView& view = call->transaction;
    return wellFormed && command == kCmdTransaction && wire::takeTransaction(in, &view) && in.atEnd() &&
           view.record.objectCount == 0 && (view.record.flags & kFlagOneway) == 0;
}

uint64_t PathGrants::find(uint32_t handle) const {
    const auto found = mGrants.find(handle);
    return found == mGrants.end() ? 0 : found->second;
}

}  // namespace binq
