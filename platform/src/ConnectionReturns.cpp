// The receiving half of the connection: the driver's returns, read one frame
// at a time and handled in order.
#include "Connection.h"

#include "platform/TextOutput.h"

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

void Connection::adopt(const wire::TransactionView& view, Parcel* into) {
    std::vector<uint32_t> offsets = view.offsets();
    std::vector<sp<IBinder>> references = mReferences.decodeObjects(view.data, offsets);
    into->adoptReceived(std::vector<uint8_t>(view.data.begin(), view.data.end()), std::move(offsets),
                        std::move(references), makeStrong<ReceivedBuffer>(view.record.buffer));
}

bool Connection::fillReturns(Parcel* reply, bool awaitCommand, status_t* status) {
    if (mInPos < mIn.size()) return true;
    // About to block: send what is queued (freed buffers, released handles)
    // and let the user see what was printed so far.
    if (flushCommands() != kOk) {
        *status = kDeadObject;
        return false;
    }
    TextOutput::flushAll();
    // Only the outermost serving loop may stop; a nested wait for a reply
    // must see its reply first.
    if (mStopFd >= 0 && reply == nullptr && !awaitCommand && !mReader.hasFrame() && stopRequested()) {
        *status = kOk;
        return false;
    }
    mInPos = 0;
    if (mReader.next(mSocket.get(), &mIn, -1) != 0) {
        mIn.clear();
        mBroken = true;
        *status = kDeadObject;
        return false;
    }
    return true;
}

status_t Connection::processReturns(Parcel* reply, bool awaitCommand) {
    status_t status = kOk;
    while (fillReturns(reply, awaitCommand, &status)) {
        if (handleReturn(reply, awaitCommand, &status)) return status;
    }
    return status;
}

bool Connection::handleReturn(Parcel* reply, bool awaitCommand, status_t* status) {
    wire::ByteReader in(std::span<const uint8_t>(mIn).subspan(mInPos));
    uint32_t code = 0;
    wire::TransactionView view;
    uint64_t cookie = 0;
    uint32_t command = 0;
    bool wellFormed = in.take(&code);
    switch (wellFormed ? code : 0) {
    case kRetTransaction:
    case kRetReply: wellFormed = wire::takeTransaction(in, &view); break;
    case kRetDeadReply: *status = kDeadObject; break;
    case kRetFailedReply: wellFormed = in.take(status); break;
    case kRetDeadBinder: wellFormed = in.take(&cookie); break;
    case kRetCommandStatus: wellFormed = in.take(&command) && in.take(status); break;
    default: wellFormed = false;
    }
    if (!wellFormed) {
        // An unknown or truncated return: the frame cannot be trusted further.
        mIn.clear();
        mInPos = 0;
        *status = kFailedTransaction;
        return true;
    }
    // Consumed before it is acted on: an incoming call may nest a call of
    // our own, which reads on from here.
    mInPos += in.position();
    switch (code) {
    case kRetTransaction: handleIncoming(view); return false;
    case kRetReply: return handleReply(view, reply, status);
    case kRetDeadReply:
    case kRetFailedReply: return reply != nullptr;
    case kRetDeadBinder: handleDeath(cookie); return false;
    default: return awaitCommand;  // kRetCommandStatus
    }
}

bool Connection::handleReply(const wire::TransactionView& view, Parcel* reply, status_t* status) {
    if (reply == nullptr || view.record.status != kOk) {
        // Not ours to keep, or an error that carries only its status: give
        // the buffer straight back.
        releaseBuffer(view.record.buffer);
        *status = view.record.status;
        return reply != nullptr;
    }
    adopt(view, reply);
    *status = kOk;
    return true;
}

void Connection::handleIncoming(const wire::TransactionView& incoming) {
    const TransactionRecord& r = incoming.record;
    Parcel reply;
    status_t status = kFailedTransaction;
    {
        Parcel data;
        adopt(incoming, &data);
        // Keep the object alive across the call even if it unpublishes.
        if (const sp<IBinder> target = mReferences.findLocal(r.node); target != nullptr) {
            const CallerInfo caller{r.senderPid, r.senderEuid};
            status = target->localBinder()->dispatch(r.code, data, &reply, r.flags, caller);
        }
        // The call's buffer goes back in the same write as the reply, so the
        // driver is woken once per call rather than twice.
    }
    if ((r.flags & kFlagOneway) != 0) return;
    if (status != kOk) reply.reset();
    if (reply.dataSize() > kMaxDataSize || reply.objectOffsets().size() > kMaxObjects) {
        reply.reset();
        status = kTooLarge;
    }
    TransactionRecord record{};
    record.code = r.code;
    record.status = status;
    if (queueTransaction(kCmdReply, record, reply) == kOk) (void)flushCommands();
}

void Connection::handleDeath(uint64_t cookie) {
    BinderProxy* proxy = mReferences.findProxy(static_cast<uint32_t>(cookie));
    if (proxy == nullptr || proxy->mRecipient == nullptr) return;
    // Hold the proxy: the recipient may drop the last other reference.
    sp<IBinder> keep(proxy);
    sp<BinderProxy::DeathRecipient> recipient = std::move(proxy->mRecipient);
    recipient->binderDied(static_cast<uint32_t>(cookie));
}

}  // namespace binq
