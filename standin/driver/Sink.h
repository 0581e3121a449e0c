// What the driver's routing core writes to: the returns it queues for its
// clients, what it asks of their budgets, and the few things it needs of the
// system (a path's sockets and keys, its cut, an await word). The socket
// server is one; tests record what it is given, and take the system's part
// as it is (Sink.cpp) unless they fake it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/SharedWord.h"
#include "base/UniqueFd.h"
#include "platform/Status.h"

namespace binq::driver {

using ClientId = uint64_t;

// What a new path is made of.
struct PathParts {
    UniqueFd serverEnd;
    UniqueFd callerEnd;
    UniqueFd kept;          // the driver's hold on callerEnd
    uint64_t keys[4] = {};  // the grant key, then the ticket key
};

class Sink {
public:
    virtual ~Sink() = default;

    // A connected pair of stream sockets, a second descriptor for the
    // caller's end, and fresh random keys. kNoMemory when short of
    // descriptors or of random bytes: then there is no path.
    virtual status_t makePathParts(PathParts* parts);
    // Shuts a path down through the driver's hold on its caller's end: each
    // side reads end-of-file and each write fails, without either reading
    // the driver.
    virtual void cutPath(int hold);
    // Which of the holds belong to paths that either side has shut down or
    // closed; ended[i] for holds[i]. False when none has ended, or none
    // could be looked at.
    virtual bool findEnded(std::span<const int> holds, std::vector<bool>* ended);
    // Makes an await word: ours mapped in *word, the file to hand over in
    // *handed. 0 or a negative errno.
    virtual int makeAwaitWord(SharedWord* word, UniqueFd* handed);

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
