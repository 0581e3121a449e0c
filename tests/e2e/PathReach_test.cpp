// Which objects a caller can reach on a direct path: only those it holds a
// reference to, by grants from the driver, whether the driver sends them to
// the serving process or gives them to the caller to carry.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/Parcel.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/PlatformProbe.h"
#include "wire/Records.h"

namespace binq::test {
namespace {

using namespace protocol;

uint32_t codeOf(const std::vector<uint8_t>& frame) {
    uint32_t code = 0;
    return wire::ByteReader(frame).take(&code) ? code : 0;
}

TEST(DirectPaths, OnlyObjectsTheCallerHoldsAreReachable) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--service", "dp.a", "--service", "dp.b"}));
    RawClient raw;
    ASSERT_TRUE(raw.valid());
    uint64_t buffer = 0;
    const uint32_t a = raw.lookup("dp.a", &buffer);
    ASSERT_NE(a, 0u);
    PathRecord record{};
    UniqueFd path;
    ASSERT_TRUE(raw.openPath(a, &record, &path));
    ASSERT_TRUE(path.valid());
    // What the driver granted with the path goes in front of the first call.
    const auto grants = raw.carried();
    EXPECT_EQ(callOnPath(path.get(), a, 0, 0, grants), kRetReply);
    // dp.b lives in the same process, but we hold no handle to it; nor does
    // the service manager's handle name anything of this process.
    for (const uint32_t unheld : {a + 1, a + 100, 0u})
        EXPECT_EQ(callOnPath(path.get(), unheld, 0, 0), kRetPathRetry) << unheld;
    // Giving the buffer back drops our only reference; the revoke we carry
    // in front of our next call takes the grant away, for good.
    ASSERT_TRUE(raw.sendCommand(kCmdFreeBuffer, buffer));
    const uint8_t four[4] = {};
    const uint32_t revoked[] = {a};
    PathCallParts letGo;
    letGo.revokes = revoked;
    EXPECT_EQ(answerOnPath(path.get(), pathCallFrame(a, 1, four, letGo)), kRetPathRetry);
    EXPECT_EQ(callOnPath(path.get(), a, 0, 0), kRetPathRetry);
    // And through the driver, where a retry goes, the handle names nothing.
    const uint8_t data[4] = {};
    ASSERT_TRUE(raw.sendTransaction(a, 1, data));
    std::vector<uint8_t> reply;
    ASSERT_EQ(raw.read(&reply, 2000), 0);
    EXPECT_NE(codeOf(reply), kRetReply);
}

TEST(DirectPaths, AGrantACallerCarriesCountsOnlyIfTheDriverMadeItAndNotAfterItsRevoke) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--service", "dp.a", "--service", "dp.b"}));
    RawClient raw;
    ASSERT_TRUE(raw.valid());
    const uint32_t a = raw.lookup("dp.a");
    PathRecord record{};
    UniqueFd path;
    ASSERT_TRUE(raw.openPath(a, &record, &path));
    ASSERT_TRUE(path.valid());
    // A handle taken once the path is open comes with a grant for us to
    // carry; the server knows nothing of it until we do.
    uint64_t buffer = 0;
    const uint32_t b = raw.lookup("dp.b", &buffer);
    ASSERT_NE(b, 0u);
    // One grant came with the path, for the handle it was opened for; the
    // new one is for b.
    ASSERT_EQ(raw.grants().size(), 2u);
    EXPECT_EQ(raw.grants()[0].handle, a);
    GrantRecord grant = raw.grants()[1];
    EXPECT_EQ(std::tie(grant.path, grant.handle), std::tie(record.path, b));
    EXPECT_EQ(callOnPath(path.get(), b, 0, 0), kRetPathRetry);
    grant.path = 0;
    const GrantRecord carried[] = {grant};
    EXPECT_EQ(callOnPath(path.get(), b, 0, 0, carried), kRetReply);
    EXPECT_EQ(callOnPath(path.get(), b, 0, 0), kRetReply) << "a grant lasts";
    // Once we let go of the handle and say so on the path, carrying its
    // grant again gets us nowhere.
    ASSERT_TRUE(raw.sendCommand(kCmdFreeBuffer, buffer));
    const uint8_t four[4] = {};
    const uint32_t revoked[] = {b};
    PathCallParts letGo;
    letGo.revokes = revoked;
    ASSERT_EQ(answerOnPath(path.get(), pathCallFrame(b, 1, four, letGo)), kRetPathRetry);
    EXPECT_EQ(callOnPath(path.get(), b, 0, 0, carried), kRetPathRetry);
    // A grant we made up, here one moved to a handle it was not made for,
    // ends the path.
    GrantRecord forged = grant;
    forged.handle = b + 1;
    const GrantRecord made[] = {forged};
    EXPECT_EQ(callOnPath(path.get(), b + 1, 0, 0, made), 0u);
}

// Grants wait for a call to their process to carry them; however many
// wait, the largest call still goes on its path.
TEST(PathReach, GrantsWaitingInNumberLeaveRoomForTheLargestCall) {
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--generate", "8000", "gen."}));
    const sp<IBinder> first = lookup("gen.0");
    ASSERT_NE(first, nullptr);
    Parcel small;
    ASSERT_EQ(small.writeInt32(1), kOk);
    for (int i = 0; i < 3; ++i) {
        Parcel reply;
        ASSERT_EQ(first->sendTransaction(1, small, &reply, 0), kOk);  // the third asks for the path
    }
    std::vector<sp<IBinder>> held;
    for (int i = 1; i < 8000; ++i) held.push_back(lookup("gen." + std::to_string(i)));
    Parcel large;
    for (size_t i = 0; i < kMaxDataSize / sizeof(int32_t) - 16; ++i) ASSERT_EQ(large.writeInt32(7), kOk);
    Parcel echoed;
    EXPECT_EQ(first->sendTransaction(1, large, &echoed, 0), kOk);
    EXPECT_EQ(echoed.dataSize(), large.dataSize());
    Parcel reply;
    ASSERT_NE(held.back(), nullptr);
    EXPECT_EQ(held.back()->sendTransaction(1, small, &reply, 0), kOk);
}

}  // namespace
}  // namespace binq::test
