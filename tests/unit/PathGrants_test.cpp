// What a path's caller may reach at the serving end: grants from the driver,
// grants the caller carries, and revokes that win over both; and the reading
// of a call's frame, which must hold its records in order.
#include "PathGrants.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/PlatformProbe.h"
#include "wire/Framing.h"
#include "wire/Records.h"

namespace binq {
namespace {

using namespace protocol;
using test::PathCallParts;
using test::pathCallFrame;

const wire::SipKey kKey{0x1122334455667788ULL, 0x99aabbccddeeff00ULL};

GrantRecord carried(uint32_t handle, uint64_t local) {
    return {0, local, handle, 0, wire::grantTag(kKey, handle, local)};
}

// Reads frame (a whole one, length first) as a call on the path.
bool take(PathGrants& grants, const std::vector<uint8_t>& frame, PathCall* call) {
    return grants.takeCall(wire::frameBody(frame), call);
}

bool take(PathGrants& grants, const std::vector<uint8_t>& frame) {
    PathCall call;
    return take(grants, frame, &call);
}

// A call to handle 1 that revokes the given numbers in front.
std::vector<uint8_t> revoking(const std::vector<uint32_t>& revokes) {
    PathCallParts parts;
    parts.revokes = revokes;
    return pathCallFrame(1, 1, {}, parts);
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
    // Nor does the driver's own word bring a revoked number back.
    grants.grant(6, 61);
    EXPECT_EQ(grants.find(6), 0u);
}

TEST(PathGrants, ACallFrameHandsBackItsCallAndTicketAfterApplyingWhatCameInFront) {
    PathGrants grants(kKey);
    grants.grant(3, 30);
    const uint32_t revokes[] = {3, 4};
    const GrantRecord carriedGrants[] = {carried(4, 40), carried(5, 50)};
    PathCallParts parts;
    parts.revokes = revokes;
    parts.grants = carriedGrants;
    parts.ticket = {7, 0xabcdef};
    parts.flags = 0x10;
    const uint8_t data[] = {1, 2, 3};
    // The call points into its frame, which must outlive it.
    const std::vector<uint8_t> frame = pathCallFrame(5, 9, data, parts);
    PathCall call;
    ASSERT_TRUE(take(grants, frame, &call));
    EXPECT_EQ(std::tie(call.ticket.seq, call.ticket.tag), std::make_tuple(7u, 0xabcdefu));
    EXPECT_EQ(std::tie(call.transaction.record.target, call.transaction.record.code, call.transaction.record.flags),
              std::make_tuple(5u, 9u, 0x10u));
    EXPECT_EQ(std::vector<uint8_t>(call.transaction.data.begin(), call.transaction.data.end()),
              std::vector<uint8_t>(data, data + 3));
    // Revoked in front of a grant of the same number in the same frame: the
    // revoke holds, whatever comes after it.
    EXPECT_EQ(grants.find(3), 0u);
    EXPECT_EQ(grants.find(4), 0u);
    EXPECT_EQ(grants.find(5), 50u);
}

// A frame's records, written one by one in whatever order a case needs.
class Records {
public:
    Records& revoke(uint32_t handle) {
        mOut.put(kCmdPathRevoke).put(handle).put(uint32_t{0});
        return *this;
    }
    Records& grant(uint32_t handle, uint64_t local) {
        wire::putRecord(mOut, kCmdPathGrant, carried(handle, local));
        return *this;
    }
    Records& ticket() {
        wire::putRecord(mOut, kCmdPathTicket, PathTicket{1, 0});
        return *this;
    }
    Records& last(uint32_t word = 0) {
        mOut.put(kCmdPathLast).put(word);
        return *this;
    }
    Records& call(uint32_t flags = 0, std::vector<uint32_t> offsets = {}) {
        TransactionRecord record{};
        record.target = 5;
        record.flags = flags;
        const std::vector<uint8_t> data(offsets.empty() ? 4 : 24, 0);
        wire::putTransaction(mOut, kCmdTransaction, record, data, offsets);
        return *this;
    }
    template <typename T>
    Records& raw(const T& value) {
        mOut.put(value);
        return *this;
    }
    const std::vector<uint8_t>& body() const { return mBody; }

private:
    std::vector<uint8_t> mBody;
    wire::ByteWriter mOut{&mBody};
};

TEST(PathGrants, AFrameOutOfOrderOrWithoutExactlyOneTicketBreaksTheProtocol) {
    const struct {
        const char* what;
        Records records;
    } broken[] = {
        {"no ticket", Records().grant(5, 50).call()},
        {"two tickets", Records().ticket().ticket().call()},
        {"a grant after the ticket", Records().ticket().grant(5, 50).call()},
        {"a revoke after a grant", Records().grant(5, 50).revoke(6).ticket().call()},
        {"a revoke after the ticket", Records().ticket().revoke(6).call()},
        {"a revoke with its reserved word set", Records().raw(kCmdPathRevoke).raw(uint32_t{6}).raw(uint32_t{1}).ticket().call()},
        {"no call", Records().ticket()},
        {"something after the call", Records().ticket().call().ticket()},
        {"a one-way call", Records().ticket().call(kFlagOneway)},
        {"a call with object records", Records().ticket().call(0, {0})},
        {"the last-call mark after the ticket", Records().ticket().last().call()},
        {"the last-call mark twice", Records().last().last().ticket().call()},
        {"the last-call mark in front of a grant", Records().last().grant(5, 50).ticket().call()},
        {"the last-call mark with its word set", Records().last(1).ticket().call()},
    };
    for (const auto& [what, records] : broken) {
        PathGrants grants(kKey);
        PathCall call;
        EXPECT_FALSE(grants.takeCall(records.body(), &call)) << what;
    }
    PathGrants grants(kKey);
    PathCall call;
    EXPECT_TRUE(grants.takeCall(Records().revoke(6).grant(5, 50).ticket().call().body(), &call))
        << "the order a caller sends them in";
    EXPECT_FALSE(call.last);
    EXPECT_TRUE(grants.takeCall(Records().revoke(7).grant(5, 50).last().ticket().call().body(), &call))
        << "the last call on the path";
    EXPECT_TRUE(call.last);
}

TEST(PathGrants, RevokedNumbersAreCappedAndPastTheCapCallsAreStillServed) {
    PathGrants grants(kKey);
    // Up to the cap, in frames the size a caller sends; numbers revoked
    // again do not count twice.
    for (uint32_t first = 1; first <= PathGrants::kMaxRevoked; first += 256) {
        std::vector<uint32_t> batch;
        for (uint32_t h = first; h < first + 256; ++h) batch.push_back(h);
        batch.push_back(first);
        ASSERT_TRUE(take(grants, revoking(batch))) << first;
    }
    // A caller that looks a service up and lets it go for ever still has
    // its calls answered, and what it let go of names nothing.
    const uint32_t past = PathGrants::kMaxRevoked + 1;
    grants.grant(past, 70);
    EXPECT_TRUE(take(grants, revoking({past})));
    EXPECT_EQ(grants.find(past), 0u);
    EXPECT_TRUE(grants.revoked(1)) << "what was kept stays kept";
}

}  // namespace
}  // namespace binq
