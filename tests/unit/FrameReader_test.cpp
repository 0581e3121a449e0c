/*
 * Tests a FrameReader that pulls length-prefixed frames off a stream socket. Each frame is a
 * 4-byte length in host byte order followed by its body. `next` returns 0 with one frame and keeps
 * any surplus bytes for later calls, and `hasFrame` reports whether a whole frame is already
 * buffered. Failures come back as negative errno values: a timeout, a length above the caller's
 * cap, or a closed peer.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/internal/DriverSocket.h"

namespace binq {
namespace {

class FrameReaderTest : public testing::Test {
protected:
    // The reader reads fds[0], and the tests write into fds[1].
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    void TearDown() override {
        close(fds[0]);
        // A test may close fds[1] itself and set it to -1, so it is closed here only if still
        // open.
        if (fds[1] >= 0) close(fds[1]);
    }
    void sendBytes(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The length is copied in raw, in host byte order. For example, "first" gives 5 followed by
    // the five body bytes, 9 bytes in all.
    static std::vector<uint8_t> framed(const std::string& body) {
        std::vector<uint8_t> bytes(4 + body.size());
        const uint32_t size = static_cast<uint32_t>(body.size());
        std::memcpy(bytes.data(), &size, 4);
        std::memcpy(bytes.data() + 4, body.data(), body.size());
        return bytes;
    }
    int fds[2] = {-1, -1};
    FrameReader reader;
    std::vector<uint8_t> frame;
};

TEST_F(FrameReaderTest, SeveralFramesInOneReadComeOutOneByOne) {
    std::vector<uint8_t> both = framed("first");
    const std::vector<uint8_t> second = framed("");
    both.insert(both.end(), second.begin(), second.end());
    sendBytes(both);
    EXPECT_FALSE(reader.hasFrame());
    ASSERT_EQ(reader.next(fds[0], &frame, 1024, -1), 0);
    EXPECT_EQ(std::string(frame.begin(), frame.end()), "first");
    // The second frame is already buffered: the socket itself is now empty.
    EXPECT_TRUE(reader.hasFrame());
    // A timeout of 0 still succeeds, because the frame is served from the buffer without waiting
    // on the socket.
    ASSERT_EQ(reader.next(fds[0], &frame, 1024, 0), 0);
    EXPECT_TRUE(frame.empty());
    EXPECT_FALSE(reader.hasFrame());
}

TEST_F(FrameReaderTest, FramesSplitAcrossWritesAreJoined) {
    const std::vector<uint8_t> whole = framed("split body");
    sendBytes({whole.begin(), whole.begin() + 2});
    // Only 2 of the 4 length bytes have arrived, so the call times out after 20 ms and keeps those
    // 2 bytes for the next call.
    EXPECT_EQ(reader.next(fds[0], &frame, 1024, 20), -ETIMEDOUT);
    sendBytes({whole.begin() + 2, whole.begin() + 7});
    // 7 bytes are sent so far: the length and 3 of the 10 body bytes, which is not yet a whole
    // frame.
    EXPECT_FALSE(reader.hasFrame());
    sendBytes({whole.begin() + 7, whole.end()});
    ASSERT_EQ(reader.next(fds[0], &frame, 1024, -1), 0);
    EXPECT_EQ(std::string(frame.begin(), frame.end()), "split body");
}

TEST_F(FrameReaderTest, OversizedFramesAndClosedPeersFail) {
    sendBytes(framed(std::string(100, 'x')));
    // The announced 100 bytes exceed the cap of 99.
    EXPECT_EQ(reader.next(fds[0], &frame, 99, -1), -EMSGSIZE);
    // A new reader, so the bytes left over from the refused frame play no part in the closed-peer
    // check.
    FrameReader fresh;
    close(fds[1]);
    fds[1] = -1;
    EXPECT_EQ(fresh.next(fds[0], &frame, 1024, -1), -EPIPE);
}

}  // namespace
}  // namespace binq
