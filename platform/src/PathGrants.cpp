#include "PathGrants.h"

#include "wire/Records.h"

namespace binq {

using namespace protocol;

void PathGrants::revoke(uint32_t handle) {
    mGrants.erase(handle);
    mRevoked.insert(handle);
}

bool PathGrants::admit(const GrantRecord& grant) {
    if (grant.path != 0 || grant.reserved != 0 || grant.tag != wire::grantTag(mKey, grant.handle, grant.node))
        return false;
    // A revoke that overtook the grant it takes back wins.
    if (!mRevoked.contains(grant.handle)) mGrants[grant.handle] = grant.node;
    return true;
}

bool PathGrants::takeCall(std::span<const uint8_t> body, wire::TransactionView* call, PathTicket* ticket) {
    wire::ByteReader in(body);
    uint32_t command = 0;
    bool wellFormed = in.take(&command);
    while (wellFormed && command == kCmdPathRevoke) {
        uint32_t revoked[2] = {0, 0};
        wellFormed = in.take(&revoked) && revoked[1] == 0 && in.take(&command);
        if (wellFormed) revoke(revoked[0]);
    }
    while (wellFormed && command == kCmdPathGrant) {
        GrantRecord grant{};
        // A grant that does not check was made up by the caller.
        wellFormed = in.take(&grant) && admit(grant) && in.take(&command);
    }
    wellFormed = wellFormed && command == kCmdPathTicket && in.take(ticket) && in.take(&command);
    // Calls with object records or without a reply never come this way; a
    // caller that sends one does not follow the protocol.
    return wellFormed && command == kCmdTransaction && wire::takeTransaction(in, call) && in.atEnd() &&
           call->record.objectCount == 0 && (call->record.flags & kFlagOneway) == 0;
}

uint64_t PathGrants::find(uint32_t handle) const {
    const auto found = mGrants.find(handle);
    return found == mGrants.end() ? 0 : found->second;
}

}  // namespace binq
