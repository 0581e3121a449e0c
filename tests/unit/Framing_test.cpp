// Frames built, split out of a stream that arrives in pieces, and read from
// a socket.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/UniqueFd.h"
#include "wire/Framing.h"

namespace binq::wire {
namespace {

// Uses FrameBuilder, so the tests split frames whose length prefix is written by the real code.
std::vector<uint8_t> framed(const std::string& body) {
    FrameBuilder builder;
    builder.writer().putBytes(body.data(), body.size());
    return builder.finish();
}

std::string text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(FrameBuilder, LengthMatchesBodyAndBuilderStartsAfresh) {
    FrameBuilder builder;
    builder.writer().put(uint32_t{7});
    const std::vector<uint8_t> first = builder.finish();
    // The 4-byte length comes first, low byte first, followed by the body.
    EXPECT_EQ(first, (std::vector<uint8_t>{4, 0, 0, 0, 7, 0, 0, 0}));
    // `finish` resets the builder, so a second call gives a frame of length 0 with no body.
    EXPECT_TRUE(builder.empty());
    EXPECT_EQ(builder.finish(), (std::vector<uint8_t>{0, 0, 0, 0}));
    // A frame whose length is off by one is no frame.
    std::vector<uint8_t> bad = first;
    bad[0] = 5;
    // `frameBody` accepts a frame only when the announced length equals the bytes that follow.
    // Here 5 is announced but only 4 bytes follow, so the body comes back empty.
    EXPECT_TRUE(frameBody(bad).empty());
    EXPECT_EQ(frameBody(first).size(), 4u);
}

TEST(FrameSplitter, FramesArrivingByteByByteComeOutWhole) {
    std::vector<uint8_t> stream = framed("first");
    const std::vector<uint8_t> empty = framed("");
    const std::vector<uint8_t> last = framed("third frame");
    stream.insert(stream.end(), empty.begin(), empty.end());
    stream.insert(stream.end(), last.begin(), last.end());
    FrameSplitter splitter(1024);
    std::vector<std::string> out;
    // After each single byte, the inner loop takes every frame that is now complete. The empty
    // frame comes out as soon as its four length bytes arrive.
    for (const uint8_t byte : stream) {
        splitter.append(std::span<const uint8_t>(&byte, 1));
        std::span<const uint8_t> body;
        while (splitter.next(&body) == FrameSplitter::Next::kFrame) out.push_back(text(body));
    }
    EXPECT_EQ(out, (std::vector<std::string>{"first", "", "third frame"}));
    // Nothing is left half-read once the last frame is out.
    EXPECT_FALSE(splitter.partial());
}

TEST(FrameSplitter, AnnouncedSizeAboveTheCapIsRefusedBeforeTheBodyArrives) {
    FrameSplitter splitter(99);
    const std::vector<uint8_t> big = framed(std::string(100, 'x'));
    // Only the 4-byte header is given, so the refusal is made from the announced size alone.
    splitter.append(std::span<const uint8_t>(big).first(4));
    std::span<const uint8_t> body;
    EXPECT_EQ(splitter.next(&body), FrameSplitter::Next::kTooLarge);
}

class FrameReaderTest : public testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours.reset(fds[0]);
        theirs.reset(fds[1]);
    }
    void sendBytes(std::span<const uint8_t> bytes) { ASSERT_EQ(writeAll(theirs.get(), bytes), 0); }

    UniqueFd ours;
    UniqueFd theirs;
    // The size cap is given at construction here, not on each call to `next`.
    FrameReader reader{1024};
    std::vector<uint8_t> frame;
};

TEST_F(FrameReaderTest, SeveralFramesInOneReadComeOutOneByOne) {
    std::vector<uint8_t> both = framed("first");
    const std::vector<uint8_t> second = framed("");
    both.insert(both.end(), second.begin(), second.end());
    sendBytes(both);
    EXPECT_FALSE(reader.hasFrame());
    ASSERT_EQ(reader.next(ours.get(), &frame, -1), 0);
    EXPECT_EQ(text(frame), "first");
    // The second frame is already buffered: the socket itself is now empty.
    EXPECT_TRUE(reader.hasFrame());
    ASSERT_EQ(reader.next(ours.get(), &frame, 0), 0);
    EXPECT_TRUE(frame.empty());
    EXPECT_FALSE(reader.hasFrame());
}

TEST_F(FrameReaderTest, FramesSplitAcrossWritesAreJoined) {
    const std::vector<uint8_t> whole = framed("split body");
    const std::span<const uint8_t> bytes(whole);
    sendBytes(bytes.first(2));
    // 2 of the 4 header bytes give a timeout after 20 ms, and the reader keeps those bytes.
    EXPECT_EQ(reader.next(ours.get(), &frame, 20), -ETIMEDOUT);
    sendBytes(bytes.subspan(2, 5));
    EXPECT_FALSE(reader.hasFrame());
    sendBytes(bytes.subspan(7));
    ASSERT_EQ(reader.next(ours.get(), &frame, -1), 0);
    EXPECT_EQ(text(frame), "split body");
}

TEST_F(FrameReaderTest, OversizedFramesAndClosedPeersFail) {
    FrameReader small(99);
    sendBytes(framed(std::string(100, 'x')));
    EXPECT_EQ(small.next(ours.get(), &frame, -1), -EMSGSIZE);
    FrameReader fresh(1024);
    // Resetting closes the peer end, so the reader sees end of stream with nothing buffered.
    theirs.reset();
    EXPECT_EQ(fresh.next(ours.get(), &frame, -1), -EPIPE);
    // Writing to a socket whose peer has closed fails with -EPIPE.
    EXPECT_EQ(writeAll(ours.get(), framed("to nobody")), -EPIPE);
}

// Sends a frame with a descriptor beside it, as the driver does.
void sendWithFd(int socket, const std::vector<uint8_t>& frame, int fd) {
    // iovec takes a non-const pointer, hence the cast; the bytes are only sent.
    const iovec part{const_cast<uint8_t*>(frame.data()), frame.size()};
    ASSERT_EQ(wire::sendWithFd(socket, std::span<const iovec>(&part, 1), fd, 0), static_cast<ssize_t>(frame.size()));
}

TEST_F(FrameReaderTest, DescriptorsBesideFramesAreKeptInOrderOfArrival) {
    int first[2], second[2];
    ASSERT_EQ(pipe(first), 0);
    ASSERT_EQ(pipe(second), 0);
    const UniqueFd firstRead(first[0]), firstWrite(first[1]), secondRead(second[0]), secondWrite(second[1]);
    sendWithFd(theirs.get(), framed("one"), firstWrite.get());
    sendBytes(framed("plain"));
    sendWithFd(theirs.get(), framed("two"), secondWrite.get());
    // Frames come out in order whether or not a descriptor travelled with them.
    for (const char* expected : {"one", "plain", "two"}) {
        ASSERT_EQ(reader.next(ours.get(), &frame, 1000), 0);
        EXPECT_EQ(text(frame), expected);
    }
    // Each received descriptor is a working copy of the one sent, oldest first.
    for (const UniqueFd* end : {&firstRead, &secondRead}) {
        const UniqueFd got = reader.takeFd();
        ASSERT_TRUE(got.valid());
        ASSERT_EQ(write(got.get(), "x", 1), 1);
        char c = 0;
        EXPECT_EQ(read(end->get(), &c, 1), 1);
    }
    // Both descriptors have been taken, so the next `takeFd` gives an invalid handle.
    EXPECT_FALSE(reader.takeFd().valid());
}

TEST_F(FrameReaderTest, DrainedOnlyAfterAShortReadThatBroughtNoDescriptor) {
    // Three frames, a descriptor with each of the first two: a read stops
    // after each descriptor, short, with bytes still waiting behind it.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const UniqueFd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
    sendWithFd(theirs.get(), framed("one"), writeEnd.get());
    sendWithFd(theirs.get(), framed("two"), writeEnd.get());
    sendBytes(framed("three"));
    for (const char* expected : {"one", "two"}) {
        ASSERT_EQ(reader.next(ours.get(), &frame, 1000), 0);
        EXPECT_EQ(text(frame), expected);
        // A read that brought a descriptor does not count as drained, even if it was short.
        EXPECT_FALSE(reader.drained()) << expected;
    }
    ASSERT_EQ(reader.next(ours.get(), &frame, 1000), 0);
    EXPECT_EQ(text(frame), "three");
    EXPECT_TRUE(reader.drained());
    // Two frames in one short read: the first leaves the second buffered.
    std::vector<uint8_t> both = framed("four");
    const std::vector<uint8_t> five = framed("five");
    both.insert(both.end(), five.begin(), five.end());
    sendBytes(both);
    ASSERT_EQ(reader.next(ours.get(), &frame, 1000), 0);
    // The second frame is still buffered, so the reader is not drained.
    EXPECT_FALSE(reader.drained());
    ASSERT_EQ(reader.next(ours.get(), &frame, 1000), 0);
    EXPECT_EQ(text(frame), "five");
    EXPECT_TRUE(reader.drained());
}

}  // namespace
}  // namespace binq::wire
