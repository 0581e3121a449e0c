// Frames for driving the driver's routing core without sockets: a sink that
// keeps each client's returns, readers for them, and a builder of commands.
#pragma once

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <vector>

#include "driver/Driver.h"
#include "wire/Framing.h"
#include "wire/Records.h"

namespace binq::driver {

using namespace protocol;

// Keeps each client's returns, and the descriptors sent beside them,
// checking that every frame is well framed.
class RecordingSink : public Sink {
public:
    void send(ClientId client, std::vector<uint8_t> frame) override { send(client, std::move(frame), UniqueFd()); }
    void send(ClientId client, std::vector<uint8_t> frame, UniqueFd fd) override {
        const std::span<const uint8_t> body = wire::frameBody(frame);
        EXPECT_FALSE(body.empty()) << "a frame whose length does not match";
        // A client's await word is mapped here, as its library would, and
        // kept out of the frames the tests read.
        uint32_t code = 0;
        if (wire::ByteReader(body).take(&code) && code == kRetAwaitWord) {
            EXPECT_FALSE(awaitWords[client].valid()) << "a second await word for client " << client;
            EXPECT_EQ(SharedWord::map(std::move(fd), &awaitWords[client]), 0);
            awaitWordOrder[client] = ++sent;
            return;
        }
        frames[client].push_back(Received{{body.begin(), body.end()}, std::move(fd), ++sent});
    }
    // A call is recorded with its sender, who is charged for it.
    void sendCall(ClientId client, ClientId sender, std::vector<uint8_t> frame) override {
        callSenders[client].push_back(sender);
        send(client, std::move(frame));
    }
    // Answers held back are charged to each caller, up to holdRoom bytes.
    bool hold(ClientId client, size_t bytes) override {
        if (held[client] + bytes > holdRoom) return false;
        held[client] += bytes;
        return true;
    }
    void release(ClientId client, size_t bytes) override { held[client] -= bytes; }
    // What is kept for others on a sender's behalf, charged to the sender.
    void chargeSender(ClientId sender, size_t bytes) override { keptFor[sender] += bytes; }
    void refundSender(ClientId sender, size_t bytes) override {
        EXPECT_LE(bytes, keptFor[sender]) << "a refund of more than client " << sender << " was charged";
        keptFor[sender] -= bytes;
    }
    // With makesIntakes, a serving client is given an intake, and what is
    // sent there is kept in intakes instead of frames.
    UniqueFd openIntake(ClientId client) override {
        if (!makesIntakes || intakeHolders.contains(client)) return UniqueFd();
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return UniqueFd();
        intakeHolders[client].reset(ends[0]);
        return UniqueFd(ends[1]);
    }
    void sendToIntake(ClientId client, std::vector<uint8_t> frame, UniqueFd fd) override {
        if (!intakeHolders.contains(client)) return send(client, std::move(frame), std::move(fd));
        const std::span<const uint8_t> body = wire::frameBody(frame);
        intakes[client].push_back(Received{{body.begin(), body.end()}, std::move(fd), ++sent});
    }
    // What the test has not taken from an intake is what waits there.
    size_t intakeBacklog(ClientId client) const override {
        const auto found = intakes.find(client);
        size_t bytes = 0;
        if (found != intakes.end())
            for (const Received& r : found->second) bytes += r.body.size() + sizeof(uint32_t);
        return bytes;
    }
    // The next return sent to client; fails the test when there is none.
    std::vector<uint8_t> next(ClientId client) {
        auto& queue = frames[client];
        if (queue.empty()) {
            ADD_FAILURE() << "no return for client " << client;
            return {0, 0, 0, 0};
        }
        Received received = std::move(queue.front());
        queue.pop_front();
        lastFd = std::move(received.fd);
        lastOrder = received.order;
        return std::move(received.body);
    }
    bool idle(ClientId client) { return frames[client].empty(); }

    struct Received {
        std::vector<uint8_t> body;
        UniqueFd fd;
        uint64_t order;  // among all frames sent to anyone, from 1
    };
    std::map<ClientId, std::deque<Received>> frames;
    std::map<ClientId, std::vector<ClientId>> callSenders;
    std::map<ClientId, size_t> held;
    std::map<ClientId, size_t> keptFor;
    size_t holdRoom = SIZE_MAX;
    bool makesIntakes = false;
    std::map<ClientId, UniqueFd> intakeHolders;  // the driver's ends
    std::map<ClientId, std::deque<Received>> intakes;
    std::map<ClientId, SharedWord> awaitWords;
    std::map<ClientId, uint64_t> awaitWordOrder;
    uint64_t sent = 0;
    // Of the frame next() returned last: the descriptor that came with it,
    // and its place in the order of sending.
    UniqueFd lastFd;
    uint64_t lastOrder = 0;
};

inline uint32_t codeOf(const std::vector<uint8_t>& frame) {
    wire::ByteReader in(frame);
    uint32_t code = 0;
    EXPECT_TRUE(in.take(&code));
    return code;
}

// The payload of a one-record return.
template <typename T>
T payloadOf(const std::vector<uint8_t>& frame) {
    wire::ByteReader in(frame);
    uint32_t code = 0;
    T payload{};
    EXPECT_TRUE(in.take(&code) && in.take(&payload));
    return payload;
}

// A transaction, reply or path reply; a path reply's ticket is skipped
// (ticketOf reads it).
inline wire::TransactionView viewOf(const std::vector<uint8_t>& frame) {
    wire::ByteReader in(frame);
    uint32_t code = 0;
    PathTicket ticket{};
    wire::TransactionView view;
    EXPECT_TRUE(in.take(&code) && (code != kRetPathReply || in.take(&ticket)) && wire::takeTransaction(in, &view));
    EXPECT_TRUE(in.atEnd());
    return view;
}

inline PathTicket ticketOf(const std::vector<uint8_t>& frame) {
    EXPECT_EQ(codeOf(frame), kRetPathReply);
    return payloadOf<PathTicket>(frame);
}

inline TransactionRecord recordOf(const std::vector<uint8_t>& frame) { return viewOf(frame).record; }

inline ObjectRecord objectAt(const std::vector<uint8_t>& frame, uint32_t offset) {
    ObjectRecord o{};
    EXPECT_TRUE(wire::objectAt(viewOf(frame).data, offset, &o));
    return o;
}

// A write buffer of commands.
class Frame {
public:
    template <typename T>
    Frame& put(const T& value) {
        wire::ByteWriter(&bytes).put(value);
        return *this;
    }
    // A transaction or reply whose data is one marker word and then the
    // object records.
    Frame& transaction(uint32_t command, uint32_t handle, uint32_t code, const std::vector<ObjectRecord>& objects = {},
                       uint32_t flags = 0, int32_t status = 0) {
        TransactionRecord r{};
        r.target = handle;
        r.code = code;
        r.flags = flags;
        r.status = status;
        return transaction(command, r, objects);
    }
    Frame& transaction(uint32_t command, const TransactionRecord& r, const std::vector<ObjectRecord>& objects) {
        std::vector<uint32_t> offsets;
        const std::vector<uint8_t> data = dataOf(objects, &offsets);
        wire::ByteWriter out(&bytes);
        wire::putTransaction(out, command, r, data, offsets);
        return *this;
    }
    // A reply to a call on a path, sent through the driver with its ticket.
    Frame& pathReply(const PathTicket& ticket, const TransactionRecord& r, const std::vector<ObjectRecord>& objects) {
        std::vector<uint32_t> offsets;
        const std::vector<uint8_t> data = dataOf(objects, &offsets);
        wire::ByteWriter out(&bytes);
        wire::putTransaction(out, kCmdPathReply, ticket, r, data, offsets);
        return *this;
    }
    std::vector<uint8_t> bytes;

private:
    static std::vector<uint8_t> dataOf(const std::vector<ObjectRecord>& objects, std::vector<uint32_t>* offsets) {
        std::vector<uint8_t> data;
        wire::ByteWriter(&data).put(uint32_t{0xAABBCCDD});
        for (const auto& o : objects) {
            offsets->push_back(static_cast<uint32_t>(data.size()));
            wire::ByteWriter(&data).put(o);
        }
        return data;
    }
};

}  // namespace binq::driver
