// What the driver's routing core writes to: the returns it queues for its
// clients, and what it asks of their budgets. The socket server is one; tests
// record what it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/UniqueFd.h"

namespace binq::driver {

using ClientId = uint64_t;

class Sink {
public:
    virtual ~Sink() = default;
    // Queues one frame of returns for a client, length first, ready to write.
    virtual void send(ClientId client, std::vector<uint8_t> frame) = 0;
    // The same, with a descriptor that travels beside the frame's first
    // byte. If the frame is never written the descriptor is closed.
    virtual void send(ClientId client, std::vector<uint8_t> frame, UniqueFd fd) = 0;
    // Queues a call for a client. Until the client has read it, it is
    // charged to sender, who caused it, and never to the client.
    virtual void sendCall(ClientId client, ClientId sender, std::vector<uint8_t> frame) {
        (void)sender;
        send(client, std::move(frame));
    }
    // Charges bytes the driver keeps for a client and cannot send it yet
    // (an answer behind a call still unanswered) to that client's budget
    // of returns unread. False, with nothing charged, when that would pass
    // a cap: the client is over, and what it would be kept is refused.
    virtual bool hold(ClientId client, size_t bytes) {
        (void)client, (void)bytes;
        return true;
    }
    // Bytes held for the client are let go of: sent, or dropped with it.
    virtual void release(ClientId client, size_t bytes) { (void)client, (void)bytes; }
    // Charges bytes the driver keeps out of every queue, on sender's behalf
    // (a path reply waiting for its caller's claim), as calls of sender's
    // not yet read; and gives them back once they are gone.
    virtual void chargeSender(ClientId sender, size_t bytes) { (void)sender, (void)bytes; }
    virtual void refundSender(ClientId sender, size_t bytes) { (void)sender, (void)bytes; }
    // Makes a second socket to a serving client, for what its pool of
    // threads must read; returns the client's end to hand over, or an
    // invalid one when there is none (the returns then go with the rest).
    virtual UniqueFd openIntake(ClientId client) {
        (void)client;
        return UniqueFd();
    }
    // Queues a frame for the client's intake, or with the rest when it has
    // none; in order with the other frames sent to its intake.
    virtual void sendToIntake(ClientId client, std::vector<uint8_t> frame, UniqueFd fd) {
        send(client, std::move(frame), std::move(fd));
    }
    // Bytes waiting on the client's intake.
    virtual size_t intakeBacklog(ClientId client) const {
        (void)client;
        return 0;
    }
};

}  // namespace binq::driver
