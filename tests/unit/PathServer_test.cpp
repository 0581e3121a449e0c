// Handing a call to the pool: it is taken, or left with whoever posted it
// to answer, never both.
#include "PathServer.h"

#include <dirent.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Connection.h"
#include "tests/support/PlatformProbe.h"

namespace binq {
namespace {

// This process's eventfds.
std::set<int> eventFds() {
    std::set<int> found;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = dir == nullptr ? nullptr : ::readdir(dir)) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target) == "anon_inode:[eventfd]")
            found.insert(std::atoi(entry->d_name));
    }
    if (dir != nullptr) ::closedir(dir);
    return found;
}

std::unique_ptr<IncomingCall> callWithCode(uint32_t code) {
    auto call = std::make_unique<IncomingCall>();
    call->record.code = code;
    return call;
}

TEST(PathServer, APostThatCannotWakeAThreadLeavesTheCallWithItsPoster) {
    Connection connection{UniqueFd()};
    PathServer server(connection);
    const std::set<int> before = eventFds();
    // No threads: nothing reads the signals, so a counter filled to its
    // maximum stays full and the next signal fails.
    ASSERT_EQ(server.start(0), 0);
    std::set<int> signals;
    for (const int fd : eventFds())
        if (!before.contains(fd)) signals.insert(fd);
    ASSERT_FALSE(signals.empty());
    for (const int fd : signals) ASSERT_EQ(::eventfd_write(fd, 0xfffffffffffffffe), 0);
    std::unique_ptr<IncomingCall> call = callWithCode(41);
    EXPECT_FALSE(server.post(call));
    ASSERT_NE(call, nullptr) << "refused, yet taken: its poster would answer through nothing";
    EXPECT_EQ(call->record.code, 41u);
    // With room to signal again, the same call is taken.
    for (const int fd : signals) {
        eventfd_t drained = 0;
        ASSERT_EQ(::eventfd_read(fd, &drained), 0);
    }
    EXPECT_TRUE(server.post(call));
    EXPECT_EQ(call, nullptr);
    // Once stopped, nothing is taken.
    server.stop();
    std::unique_ptr<IncomingCall> late = callWithCode(42);
    EXPECT_FALSE(server.post(late));
    EXPECT_NE(late, nullptr);
}

}  // namespace
}  // namespace binq
