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

uint64_t PathGrants::find(uint32_t handle) const {
    const auto found = mGrants.find(handle);
    return found == mGrants.end() ? 0 : found->second;
}

}  // namespace binq
