// The serving end of direct paths as raw callers on them see it, inside a
// sandbox: a path call reaches the service with the caller's flags; and a
// caller that lets go of too many handles on one path loses the path, not a
// call.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/BinqRun.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/PlatformProbe.h"
#include "wire/Records.h"

namespace binq::test {
namespace {

using namespace protocol;

// A raw caller with a path to the process of first, and a grant to carry
// there for second, which it looked up once the path was open.
struct GrantedPath {
    RawClient client;
    UniqueFd path;
    uint32_t handle = 0;
    GrantRecord grant{};

    bool open(const std::string& first, const std::string& second) {
        PathRecord record{};
        const uint32_t reached = client.valid() ? client.lookup(first) : 0;
        if (reached == 0 || !client.openPath(reached, &record, &path) || !path.valid()) return false;
        handle = client.lookup(second);
        for (const GrantRecord& g : client.grants()) {
            if (g.handle == handle) grant = g;
        }
        grant.path = 0;
        return handle != 0 && grant.handle == handle;
    }
    // A call to second carrying its grant, with parts' own revokes and flags.
    uint32_t call(PathCallParts parts, std::span<const uint8_t> data = {}) {
        const GrantRecord grants[] = {grant};
        parts.grants = grants;
        return answerOnPath(path.get(), pathCallFrame(handle, 1, data, parts));
    }
};

TEST(PathServing, APathCallReachesTheServiceWithTheCallersFlagsButNeverOneWay) {
    TempDir dir;
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--log", dir.file("log"), "--service", "a", "--service", "b"}));
    GrantedPath caller;
    ASSERT_TRUE(caller.open("a", "b"));
    PathCallParts flagged;
    flagged.flags = 0x10;
    const uint8_t data[] = {4, 3, 2, 1};
    ASSERT_EQ(caller.call(flagged, data), kRetReply);
    std::vector<std::map<std::string, std::string>> log;
    for (int i = 0; i < 500 && log.empty(); ++i, ::usleep(10 * 1000)) log = readLog(dir.file("log"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("service"), "b");
    EXPECT_EQ(log[0].at("flags"), "0x00000010");
    // A one-way call has no answer to wait for on a path: it breaks the
    // protocol and is not served.
    PathCallParts oneway;
    oneway.flags = kFlagOneway;
    EXPECT_EQ(caller.call(oneway, data), 0u);
    ::usleep(100 * 1000);
    EXPECT_EQ(readLog(dir.file("log")).size(), 1u);
}

TEST(PathServing, ACallerThatLetsGoOfTooManyHandlesOnAPathLosesThePathNotTheCall) {
    TempDir dir;
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--log", dir.file("log"), "--service", "a", "--service", "b"}));
    GrantedPath caller;
    ASSERT_TRUE(caller.open("a", "b"));
    // Numbers the caller never held: the driver hands them out only once,
    // so they are as good as let go of.
    std::vector<uint32_t> revokes;
    for (uint32_t h = 0; revokes.size() < 4096; ++h) {
        if (h != caller.handle) revokes.push_back(1000 + h);
    }
    PathCallParts upToTheCap;
    upToTheCap.revokes = revokes;
    EXPECT_EQ(caller.call(upToTheCap), kRetReply);
    const uint32_t oneMore[] = {999};
    PathCallParts pastTheCap;
    pastTheCap.revokes = oneMore;
    EXPECT_EQ(caller.call(pastTheCap), 0u) << "the path is closed";
    ::usleep(100 * 1000);
    EXPECT_EQ(readLog(dir.file("log")).size(), 1u) << "the call past the cap was served";
}

}  // namespace
}  // namespace binq::test
