// A caller whose direct path is refused, arrives closed or breaks while the
// service lives: its calls go through the driver, which alone says whether
// the service is there, so a live service is never reported dead for it.
// Each case needs a process of its own (as ctest runs them), for a
// connection of its own.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/IServiceManager.h"
#include "platform/Parcel.h"
#include "tests/e2e/BinqRun.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/PlatformProbe.h"

namespace binq::test {
namespace {

// The lowest descriptor number a process has free: with its limit there, it
// can be given no descriptor more.
rlim_t lowestFreeFd(pid_t pid) {
    std::set<rlim_t> used;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        used.insert(std::stoul(entry.path().filename().string()));
    rlim_t free = 0;
    while (used.contains(free)) ++free;
    return free;
}

TEST(PathFallback, APathWhoseServerCouldNotTakeItsEndCostsNoFailedCall) {
#ifdef __SANITIZE_ADDRESS__
    // The checking build's runtime probes memory through a pipe on every
    // virtual call it checks, which a service with no descriptor left
    // cannot make: it would report the service's own objects as broken.
    GTEST_SKIP() << "needs a service that runs with no descriptor to spare";
#endif
    FixtureProcess fixture;
    ASSERT_TRUE(fixture.start({"--service", "pf.echo"}));
    ASSERT_NE(defaultServiceManager(), nullptr);
    // The service has no descriptor left for the end of a new path: the
    // kernel drops it on the way, and the end the lookup brings us arrives
    // with no one behind it.
    rlimit old{};
    ASSERT_EQ(::prlimit(fixture.pid(), RLIMIT_NOFILE, nullptr, &old), 0);
    const rlimit tight{lowestFreeFd(fixture.pid()), old.rlim_max};
    ASSERT_EQ(::prlimit(fixture.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
    const int before = openFds(getpid());
    const sp<IBinder> echo = lookup("pf.echo");
    ASSERT_NE(echo, nullptr);
    // Whether the end was gone before the call went out or dropped with the
    // call unread in it, the caller learns that nothing ran, and the driver
    // serves the call: no call fails, however often a path is made anew.
    for (int32_t i = 0; i < 8; ++i) EXPECT_TRUE(echoes(echo, 100 + i)) << "call " << i;
    // The broken path went, and the calls after it found the service too.
    EXPECT_LE(openFds(getpid()), before + 1);
    ASSERT_EQ(::prlimit(fixture.pid(), RLIMIT_NOFILE, &old, nullptr), 0);
    for (int32_t i = 0; i < 8; ++i) EXPECT_TRUE(echoes(echo, 200 + i)) << "call " << i << " with room again";
    // The driver heard the broken path end and made a new one when asked.
    EXPECT_EQ(openFds(getpid()), before + 1);
}

}  // namespace
}  // namespace binq::test
