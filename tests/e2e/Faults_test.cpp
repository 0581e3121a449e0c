// Faults against real processes, each in a fresh sandbox: the platform's own
// processes killed or stopped while binq works, many clients at once, and a
// client that stops reading. binq must end promptly with what the platform
// gave it, and the platform must serve on and leak nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/ChildProcess.h"
#include "base/UniqueFd.h"
#include "platform/IServiceManager.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/PlatformProbe.h"
#include "tests/support/Subprocess.h"

namespace binq::test {
namespace {

// Far longer than any of these runs takes when the platform fails fast, far
// shorter than the hangs the fixtures are told to do: a binq that waits for
// a hang to end instead of failing at once runs past it.
constexpr int kPromptMs = 10000;

// binq with its standard output in a file, running beside the test.
class BinqRun {
public:
    explicit BinqRun(const std::vector<std::string>& args) : mOut(mDir.file("out")) {
        std::vector<std::string> argv = {binqPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        const UniqueFd out(::open(mOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        SpawnOptions options;
        options.stdoutFd = out.get();
        mStarted = out.valid() && mProcess.spawn(argv, options) == 0;
    }
    // The exit status, or -1 when binq did not end within timeoutMs.
    int exitWithin(int timeoutMs) {
        if (!mStarted) return -1;
        const UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, mProcess.pid(), 0)));
        pollfd p{pidFd.get(), POLLIN, 0};
        if (!pidFd.valid() || ::poll(&p, 1, timeoutMs) != 1) return -1;
        return exitCodeOf(mProcess.wait());
    }
    std::string out() const { return readFile(mOut); }
    // Waits a bounded while for text to appear in the output.
    bool printed(const std::string& text) const {
        for (int i = 0; i < 500; ++i) {
            if (out().find(text) != std::string::npos) return true;
            usleep(10000);
        }
        return false;
    }

private:
    TempDir mDir;
    std::string mOut;
    ChildProcess mProcess;
    bool mStarted = false;
};

// Sends signal to program; a SIGKILL is waited out, as kill() returns
// before the process is gone and its threads may still answer a call.
void killProgram(const std::string& program, int signal) {
    const pid_t pid = findProcess(program);
    ASSERT_GT(pid, 0) << program << " is not running";
    const UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    ASSERT_TRUE(pidFd.valid());
    ASSERT_EQ(::kill(pid, signal), 0);
    if (signal != SIGKILL) return;
    pollfd p{pidFd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kPromptMs), 1) << program << " outlived SIGKILL";
}

// binq list over a first service whose descriptor query hangs for hangMs
// and a second one; program is killed once the first line is out. Returns
// binq's exit status, or -1 when it did not end promptly, and its output.
std::pair<int, std::string> listWhileKilling(const std::string& program, const std::string& hangMs) {
    FixtureProcess host;
    if (!host.start({"--service", "a.slow", "--descriptor-hang", hangMs, "--service", "b.next"})) return {-2, ""};
    BinqRun list({"list"});
    if (!list.printed("0\ta.slow: [")) return {-3, list.out()};
    killProgram(program, SIGKILL);
    const int status = list.exitWithin(kPromptMs);
    return {status, list.out()};
}

TEST(Faults, ManagerKilledDuringListLeavesTheRestEmpty) {
    // Long enough a hang that the manager is surely gone before it ends,
    // short enough that the run is not held up long.
    const auto [status, out] = listWhileKilling("svcmgr", "3000");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Found 2 services:\n0\ta.slow: [binq.test.IFixture]\n1\tb.next: []\n");
}

TEST(Faults, DriverKilledDuringListEndsItAtOnce) {
    const auto [status, out] = listWhileKilling("binderd", "60000");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Found 2 services:\n0\ta.slow: []\n1\tb.next: []\n");
}

TEST(Faults, DriverKilledDuringCallShowsTheDeadObject) {
    TempDir dir;
    FixtureProcess host;
    ASSERT_TRUE(host.start({"--log", dir.file("log"), "--service", "stuck", "--reply", "hang:60000"}));
    BinqRun call({"call", "stuck", "1"});
    for (int i = 0; i < 500 && readFile(dir.file("log")).find("code=0x00000001") == std::string::npos; ++i)
        usleep(10000);
    ASSERT_NE(readFile(dir.file("log")).find("code=0x00000001"), std::string::npos) << "the call never arrived";
    killProgram("binderd", SIGKILL);
    EXPECT_EQ(call.exitWithin(kPromptMs), 0);
    EXPECT_EQ(call.out(), "Result: Parcel(status -32 dead object, 0 bytes, 0 objects)\n");
}

TEST(Faults, ManagerGoneOrDriverStoppedEndsCheckWithStatus20) {
    killProgram("svcmgr", SIGKILL);
    BinqRun noManager({"check", "any"});
    EXPECT_EQ(noManager.exitWithin(kPromptMs), 20);
    // A driver that never greets is given up on, not waited for.
    killProgram("binderd", SIGSTOP);
    BinqRun stopped({"check", "any"});
    const int status = stopped.exitWithin(kPromptMs);
    killProgram("binderd", SIGCONT);
    EXPECT_EQ(status, 20);
    EXPECT_EQ(stopped.out(), "");
}

TEST(Faults, AThousandClientsAtOnceLeaveNoTrace) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 1100) GTEST_SKIP() << "descriptor limit too low for a thousand clients";
    FixtureProcess host;
    ASSERT_TRUE(host.start({"--service", "crowd.echo"}));
    const pid_t driver = driverPid();
    ASSERT_NE(defaultServiceManager(), nullptr);
    const int fdsBefore = openFds(driver);
    const long memoryBefore = residentKb(driver);
    {
        std::vector<RawClient> clients(1000);
        for (const RawClient& c : clients) ASSERT_TRUE(c.valid());
        // All connected at once (the driver's own count may have moved by
        // one or two meanwhile, as the host settles in).
        EXPECT_GE(openFds(driver), fdsBefore + 990);
        // Everyone is served while they are all there.
        for (size_t i = 0; i < clients.size(); i += 100) EXPECT_NE(clients[i].lookup("crowd.echo"), 0u);
        Vector<String16> names;
        EXPECT_EQ(defaultServiceManager()->listServiceNames(&names), kOk);
        EXPECT_EQ(names.size(), 1u);
    }
    EXPECT_LE(settledFds(driver, fdsBefore), fdsBefore);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Memory the driver took for them is given back, bar allocator slack. (A
    // sanitized driver holds freed memory in quarantine on purpose, or
    // shadows all it ever touched.)
    EXPECT_LE(residentKb(driver), memoryBefore + 4096);
#else
    (void)memoryBefore;
#endif
}

TEST(Faults, ClientThatStopsReadingIsDroppedAndOthersAreServed) {
    TempDir dir;
    FixtureProcess echo;
    ASSERT_TRUE(echo.start({"--log", dir.file("log"), "--service", "big.echo"}));
    RawClient hog;
    ASSERT_TRUE(hog.valid());
    const uint32_t handle = hog.lookup("big.echo");
    ASSERT_NE(handle, 0u);
    // Calls whose echoes add up past what one client may leave unread, each
    // sent once the echo service has taken the one before, so that it is
    // the hog that holds everything and not the service.
    const std::vector<uint8_t> data(1024 * 1024);
    for (int i = 0; i < 24; ++i) {
        if (!hog.sendTransaction(handle, 1, data)) break;
        // Each call's log line holds its data in hex: two bytes a byte.
        const off_t logged = static_cast<off_t>(i + 1) * 2 * static_cast<off_t>(data.size());
        struct stat log {};
        for (int wait = 0; wait < 1000 && (stat(dir.file("log").c_str(), &log) != 0 || log.st_size < logged); ++wait)
            usleep(5000);
    }
    EXPECT_NE(defaultServiceManager()->lookupService(String16("big.echo")), nullptr);
    // The hog finds its connection closed once it reads what was let through:
    // reset rather than ended when the driver had stopped reading its calls.
    std::vector<uint8_t> frame;
    int status = 0;
    for (int frames = 0; frames < 64 && (status = hog.read(&frame, kPromptMs)) == 0; ++frames) {
    }
    EXPECT_TRUE(status == -EPIPE || status == -ECONNRESET) << status;
}

}  // namespace
}  // namespace binq::test
