// Returns queued for one client reach its socket whole and in order, and a
// descriptor queued with a frame reaches it once, with that frame.
#include "driver/OutQueue.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <numeric>

namespace binq::driver {
namespace {

struct Pair {
    Pair() {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        driver.reset(ends[0]);
        client.reset(ends[1]);
    }
    UniqueFd driver;
    UniqueFd client;
};

// One recvmsg without blocking: the bytes and the descriptor beside them.
struct Received {
    std::vector<uint8_t> bytes;
    UniqueFd fd;
};
Received receive(int socket, size_t capacity = 64 * 1024) {
    Received out;
    out.bytes.resize(capacity);
    iovec part{out.bytes.data(), capacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    out.bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        int fd = -1;
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        EXPECT_FALSE(out.fd.valid()) << "more than one descriptor in one read";
        out.fd.reset(fd);
    }
    return out;
}

std::vector<uint8_t> filled(size_t size, uint8_t first) {
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// A pipe whose read end does not block, to tell an open write end from a
// closed one.
void makeProbe(UniqueFd* readEnd, UniqueFd* writeEnd) {
    ASSERT_EQ(makePipe(readEnd, writeEnd), 0);
    ASSERT_EQ(::fcntl(readEnd->get(), F_SETFL, O_NONBLOCK), 0);
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(OutQueue, DescriptorArrivesWithItsFrameAndTheFramesBehindItUpToTheNextDescriptor) {
    Pair pair;
    UniqueFd probeRead, probeWrite, secondRead, secondWrite;
    makeProbe(&probeRead, &probeWrite);
    makeProbe(&secondRead, &secondWrite);
    OutQueue queue;
    queue.push(filled(10, 0), UniqueFd());
    queue.push(filled(20, 100), std::move(probeWrite), 7);
    queue.push(filled(30, 200), UniqueFd(), 7);
    queue.push(filled(5, 50), std::move(secondWrite), 8);
    queue.push(filled(6, 60), UniqueFd());
    // Each frame's bytes are given back to whoever was charged for it.
    std::map<ClientId, size_t> paid;
    ASSERT_EQ(queue.writeTo(pair.driver.get(), [&](ClientId payer, size_t n) { paid[payer] += n; }), 0);
    EXPECT_EQ(paid, (std::map<ClientId, size_t>{{OutQueue::kReader, 16}, {7, 50}, {8, 5}}));
    EXPECT_TRUE(queue.empty());
    // A read ends with the bytes sent beside a descriptor: the frames
    // before it may share that read, and the ones behind it that carry
    // none came with it; the next descriptor starts a read of its own.
    Received first = receive(pair.client.get());
    EXPECT_EQ(first.bytes, joined({filled(10, 0), filled(20, 100), filled(30, 200)}));
    ASSERT_TRUE(first.fd.valid());
    Received second = receive(pair.client.get());
    EXPECT_EQ(second.bytes, joined({filled(5, 50), filled(6, 60)}));
    ASSERT_TRUE(second.fd.valid());
    EXPECT_TRUE(receive(pair.client.get()).bytes.empty());
    // It is the very pipe: what goes in there comes out of the kept end.
    ASSERT_EQ(::write(first.fd.get(), "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(probeRead.get(), &c, 1), 1);
    ASSERT_EQ(::write(second.fd.get(), "y", 1), 1);
    EXPECT_EQ(::read(secondRead.get(), &c, 1), 1);
    EXPECT_EQ(c, 'y');
    // The queue kept no copy: with the received one closed, the pipe ends.
    first.fd.reset();
    EXPECT_EQ(::read(probeRead.get(), &c, 1), 0);
}

TEST(OutQueue, PartlyWrittenFrameCarriesItsDescriptorOnce) {
    Pair pair;
    UniqueFd probeRead, probeWrite;
    makeProbe(&probeRead, &probeWrite);
    OutQueue queue;
    const std::vector<uint8_t> big = filled(4 * 1024 * 1024, 7);
    queue.push(big, std::move(probeWrite), 9);
    std::vector<uint8_t> got;
    int descriptors = 0;
    int rounds = 0;
    size_t paidTo9 = 0;  // a frame written in parts is paid for part by part
    for (; !queue.empty(); ++rounds) {
        ASSERT_LT(rounds, 100000) << "the queue made no progress";
        ASSERT_EQ(queue.writeTo(pair.driver.get(),
                                [&](ClientId payer, size_t n) { paidTo9 += payer == 9 ? n : 0; }),
                  0);
        for (Received r = receive(pair.client.get()); !r.bytes.empty(); r = receive(pair.client.get())) {
            EXPECT_TRUE(!r.fd.valid() || got.empty()) << "the descriptor came after the frame's first byte";
            descriptors += r.fd.valid() ? 1 : 0;
            got.insert(got.end(), r.bytes.begin(), r.bytes.end());
        }
    }
    EXPECT_GT(rounds, 1) << "the socket took the whole frame at once: nothing was partly written";
    EXPECT_EQ(descriptors, 1);
    EXPECT_TRUE(got == big);
    EXPECT_EQ(paidTo9, big.size());
}

TEST(OutQueue, UnwrittenDescriptorsCloseWithTheQueue) {
    UniqueFd probeRead, probeWrite;
    makeProbe(&probeRead, &probeWrite);
    OutQueue queue;
    queue.push(filled(8, 0), std::move(probeWrite), 4);
    char c = 0;
    EXPECT_EQ(::read(probeRead.get(), &c, 1), -1);  // still open: waiting in the queue
    // What is dropped unwritten is given back to its payer too.
    size_t paid = 0;
    queue.clear([&](ClientId payer, size_t n) { paid += payer == 4 ? n : 0; });
    EXPECT_EQ(paid, 8u);
    EXPECT_EQ(::read(probeRead.get(), &c, 1), 0);
    EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace binq::driver
