// The receiving half of the connection: the reader, which reads the
// driver's returns one frame at a time and sorts them, and the holder of
// the call slot, which waits on its mailbox for what it awaits.
#include <poll.h>

#include "Connection.h"
#include "ReplyWait.h"

namespace binq {

using namespace protocol;

namespace {

// Tells the connection that a received buffer may be given back, once the
// parcel that holds it lets go.
class ReceivedBuffer : public RefBase {
public:
    explicit ReceivedBuffer(uint64_t id) : mId(id) {}
    ~ReceivedBuffer() override {
        if (Connection* connection = Connection::current()) connection->releaseBuffer(mId);
    }

private:
    const uint64_t mId;
};

}  // namespace

Connection::Received Connection::receive(const wire::TransactionView& view) {
    Received received;
    received.offsets = view.offsets();
    received.data.assign(view.data.begin(), view.data.end());
    received.buffer = makeStrong<ReceivedBuffer>(view.record.buffer);
    MutexLock hold(mLock);
    received.references = mReferences.decodeObjects(view.data, received.offsets);
    noteOwners(view.data, received.offsets);
    return received;
}

void Connection::adopt(Received received, Parcel* into) {
    into->adoptReceived(std::move(received.data), std::move(received.offsets), std::move(received.references),
                        std::move(received.buffer));
}

bool Connection::readFrame(bool forReply, bool mayBlock) {
    std::vector<uint8_t> frame = std::move(mSpareFrame);
    // Only a read that may block waits for a reply; one already buffered
    // teaches the policy nothing.
    ReplyWait wait(forReply && !mReader.hasFrame());
    pollfd driver{mSocket.get(), POLLIN, 0};
    if (!mReader.hasFrame() && !wait.spin(&driver, 1) && mayBlock) {
        // About to sleep: send what is queued (freed buffers, released
        // handles). A frame that came while we looked needs no such write:
        // the queue goes with the next call.
        MutexLock hold(mLock);
        if (flushCommands() != kOk) return false;
    }
    if (mReader.next(mSocket.get(), &frame, -1) != 0) {
        MutexLock state(mStateLock);
        mBroken = true;
        mStateChanged.notifyAll();
        return false;
    }
    // Parsed whole first, with the descriptors that came beside it, so
    // that a call answered while the frame is sorted reads on from the
    // next frame and takes only its own descriptors.
    std::vector<DriverReturn> returns;
    wire::ByteReader in(frame);
    bool intact = true;
    while (!in.atEnd()) {
        DriverReturn r;
        if (!takeReturn(in, &r)) {
            intact = false;
            break;
        }
        if (r.carriesFd()) r.fd = mReader.takeFd();
        returns.push_back(std::move(r));
    }
    for (DriverReturn& r : returns) sortReturn(r);
    returns.clear();
    mSpareFrame = std::move(frame);
    if (!intact) {
        // An unknown or truncated return: the driver's stream cannot be
        // trusted from here on, and no answer it owes us will come.
        MutexLock state(mStateLock);
        mBroken = true;
        mStateChanged.notifyAll();
        return false;
    }
    return true;
}

void Connection::sortReturn(DriverReturn& r) {
    using Kind = DriverReturn::Kind;
    switch (r.kind) {
    case Kind::kTransaction: handleIncoming(r.transaction); return;
    case Kind::kReply:
    case Kind::kDeadReply:
    case Kind::kFailedReply: {
        Delivery answer;
        answer.kind = Delivery::Kind::kAnswer;
        answer.status = r.status;
        // An error reply carries only its status: its buffer goes straight back.
        if (r.kind == Kind::kReply && r.status == kOk) {
            answer.reply = receive(r.transaction);
        } else if (r.kind == Kind::kReply) {
            releaseBuffer(r.transaction.record.buffer);
        }
        deliver(std::move(answer));
        return;
    }
    case Kind::kPathReply: {
        // Only the reply to the path call we wait on, from the process at
        // the other end of its path, is taken; anything else goes back.
        bool awaited = false;
        {
            MutexLock state(mStateLock);
            awaited = mAwaitedTicket != 0 && r.ticket.seq == mAwaitedTicket &&
                      r.transaction.record.node == mAwaitedPath;
        }
        if (!awaited) {
            releaseBuffer(r.transaction.record.buffer);
            return;
        }
        Delivery answer;
        answer.kind = Delivery::Kind::kPathReply;
        answer.seq = r.ticket.seq;
        answer.status = r.status;
        if (r.status == kOk) {
            answer.reply = receive(r.transaction);
        } else {
            releaseBuffer(r.transaction.record.buffer);
        }
        deliver(std::move(answer));
        return;
    }
    case Kind::kPathHeld: {
        // The driver keeps a reply to a path call until we say we wait on
        // that call: one we gave up on, or that was answered on the path,
        // stays there.
        bool awaited = false;
        {
            MutexLock state(mStateLock);
            awaited = mAwaitedTicket != 0 && r.held.seq == mAwaitedTicket && r.held.node == mAwaitedPath;
        }
        if (!awaited) return;
        MutexLock hold(mLock);
        mCommands.put(kCmdClaimPathReply, r.held);
        (void)flushCommands();
        return;
    }
    case Kind::kDeadBinder: handleDeath(r.cookie); return;
    case Kind::kCommandStatus: {
        Delivery status;
        status.kind = Delivery::Kind::kCommandStatus;
        status.status = r.status;
        deliver(std::move(status));
        return;
    }
    case Kind::kGrantToken: {
        MutexLock hold(mLock);
        mPaths.onGrant(r.grant);
        return;
    }
    case Kind::kPath:
    case Kind::kPathOpened:
    case Kind::kGrant:
    case Kind::kPathIntake:
    case Kind::kAwaitWord: handlePathReturn(r); return;
    }
}

void Connection::deliver(Delivery delivery) {
    {
        MutexLock state(mStateLock);
        if (mCallDepth != 0) {
            const bool forPathCaller =
                delivery.kind == Delivery::Kind::kPathReply && mCallHolder != std::this_thread::get_id();
            mMailbox.push_back(std::move(delivery));
            mStateChanged.notifyAll();
            // A path caller sleeps on its path, not on the condition.
            if (forPathCaller) wakePathCaller();
            return;
        }
    }
    // No call is out: an answer to nothing, given back here, outside the
    // lock, as its buffer's release takes the other one.
}

status_t Connection::awaitAnswer(Awaited awaited, Parcel* reply) {
    for (;;) {
        Delivery delivery;
        if (!nextDelivery(&delivery)) return kDeadObject;
        switch (delivery.kind) {
        case Delivery::Kind::kIncoming: answerIncoming(*delivery.call); break;
        case Delivery::Kind::kAnswer:
            if (awaited != Awaited::kAnswer) break;
            if (reply != nullptr && delivery.status == kOk) adopt(std::move(delivery.reply), reply);
            return delivery.status;
        case Delivery::Kind::kCommandStatus:
            if (awaited == Awaited::kCommandStatus) return delivery.status;
            break;
        case Delivery::Kind::kPathReply: break;  // late: its call is over
        }
    }
}

bool Connection::nextDelivery(Delivery* out) {
    MutexLock state(mStateLock);
    for (;;) {
        if (!mMailbox.empty()) {
            *out = std::move(mMailbox.front());
            mMailbox.pop_front();
            return true;
        }
        if (mBroken) return false;
        if (!readsDriver()) {
            mStateChanged.wait(state);
            continue;
        }
        state.unlock();
        const bool alive = readAsHolder();
        state.lock();
        if (!alive && mMailbox.empty()) return false;
    }
}

bool Connection::readAsHolder(bool mayBlock) {
    bool forSelf = false;
    {
        MutexLock state(mStateLock);
        if (!readsDriver()) return true;
        // Reading for ourselves: a serving loop about to start waits until
        // we are done with this frame.
        forSelf = mServingThread == std::thread::id();
        mCallerReads = forSelf;
    }
    const bool alive = readFrame(true, mayBlock);
    if (forSelf) {
        MutexLock state(mStateLock);
        mCallerReads = false;
        mStateChanged.notifyAll();
    }
    return alive;
}

bool Connection::takePathReply(uint64_t seq, Delivery* out) {
    MutexLock state(mStateLock);
    for (auto it = mMailbox.begin(); it != mMailbox.end(); ++it) {
        if (it->kind == Delivery::Kind::kPathReply && it->seq == seq) {
            *out = std::move(*it);
            mMailbox.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace binq
