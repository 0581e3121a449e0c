// What a path's caller may reach at the serving end: grants from the driver,
// grants the caller carries, and revokes that win over both.
#include "PathGrants.h"

#include <gtest/gtest.h>

#include "wire/Records.h"

namespace binq {
namespace {

using namespace protocol;

const wire::SipKey kKey{0x1122334455667788ULL, 0x99aabbccddeeff00ULL};

GrantRecord carried(uint32_t handle, uint64_t local) {
    return {0, local, handle, 0, wire::grantTag(kKey, handle, local)};
}

TEST(PathGrants, OnlyGrantsTheDriverTaggedForThisPathAreTaken) {
    PathGrants grants(kKey);
    EXPECT_TRUE(grants.admit(carried(5, 50)));
    EXPECT_EQ(grants.find(5), 50u);
    EXPECT_EQ(grants.find(6), 0u);
    // Moved to another handle or object, made under another key, or still
    // naming the server's process id: made up, and nothing is granted.
    GrantRecord otherHandle = carried(5, 60);
    otherHandle.handle = 6;
    GrantRecord otherObject = carried(5, 50);
    otherObject.node = 51;
    GrantRecord otherKey = carried(7, 70);
    otherKey.tag = wire::grantTag({kKey.k0, kKey.k1 + 1}, 7, 70);
    GrantRecord addressed = carried(8, 80);
    addressed.path = 3;
    for (const GrantRecord& forged : {otherHandle, otherObject, otherKey, addressed}) {
        EXPECT_FALSE(grants.admit(forged)) << forged.handle;
        EXPECT_EQ(grants.find(forged.handle), forged.handle == 5 ? 50u : 0u);
    }
}

TEST(PathGrants, ARevokeWinsOverAGrantCarriedLateOrAgain) {
    PathGrants grants(kKey);
    grants.grant(0, 1);
    grants.revoke(0);
    EXPECT_EQ(grants.find(0), 0u);
    // Carried after the caller let go of the handle: checks, but grants nothing.
    ASSERT_TRUE(grants.admit(carried(5, 50)));
    grants.revoke(5);
    EXPECT_TRUE(grants.admit(carried(5, 50)));
    EXPECT_EQ(grants.find(5), 0u);
    // The revoke may overtake the grant it takes back.
    grants.revoke(6);
    EXPECT_TRUE(grants.admit(carried(6, 60)));
    EXPECT_EQ(grants.find(6), 0u);
}

}  // namespace
}  // namespace binq
