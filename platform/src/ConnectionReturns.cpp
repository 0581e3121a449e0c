// The receiving half of the connection: the driver's returns, read one frame
// at a time and handled in order.
#include "Connection.h"
#include "ReplyWait.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "platform/TextOutput.h"

namespace binq {

using namespace protocol;

namespace {

// How long a serving thread waits for the reader to catch up with the
// driver before it sends a caller through the driver instead.
constexpr auto kCatchUpLimit = std::chrono::milliseconds(200);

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
    std::lock_guard<std::recursive_mutex> hold(mLock);
    std::vector<sp<IBinder>> references = mReferences.decodeObjects(view.data, offsets);
    noteOwners(view.data, offsets);
    into->adoptReceived(std::vector<uint8_t>(view.data.begin(), view.data.end()), std::move(offsets),
                        std::move(references), makeStrong<ReceivedBuffer>(view.record.buffer));
}

bool Connection::fillReturns(Parcel* reply, bool awaitCommand, status_t* status) {
    if (mInPos < mIn.size()) return true;
    noteFrameHandled(mReader.hasFrame());
    // About to block: send what is queued (freed buffers, released handles)
    // and let the user see what was printed so far.
    std::unique_lock<std::recursive_mutex> hold(mLock);
    const status_t flushed = flushCommands();
    hold.unlock();
    if (flushed != kOk) {
        *status = kDeadObject;
        return false;
    }
    TextOutput::flushAll();
    // Only the outermost serving loop may stop or lend the driver to the
    // pool; a nested wait for a reply must see its reply first.
    while ((mStopFd >= 0 || mYield.valid()) && reply == nullptr && !awaitCommand && !mReader.hasFrame()) {
        const Wait waited = waitForDriver();
        if (waited == Wait::kStop) {
            *status = kOk;
            return false;
        }
        if (waited == Wait::kDriver) break;
        yieldReader();
        // The pool's call may have left returns for us.
        if (mInPos < mIn.size()) return true;
    }
    mInPos = 0;
    // Only a read that may block waits for a reply; one already buffered
    // teaches the policy nothing.
    ReplyWait wait(reply != nullptr && !mReader.hasFrame());
    pollfd driver{mSocket.get(), POLLIN, 0};
    (void)wait.spin(&driver, 1);
    if (mReader.next(mSocket.get(), &mIn, -1) != 0) {
        mIn.clear();
        mBroken = true;
        *status = kDeadObject;
        return false;
    }
    noteFrameRead();
    return true;
}

void Connection::noteFrameRead() {
    std::lock_guard<std::mutex> hold(mProgressLock);
    mFrameInHand = true;
}

void Connection::noteFrameHandled(bool moreBuffered) {
    {
        std::lock_guard<std::mutex> hold(mProgressLock);
        if (!mFrameInHand && mMoreBuffered == moreBuffered) return;
        mFrameInHand = false;
        mMoreBuffered = moreBuffered;
    }
    mProgress.notify_all();
}

void Connection::catchUp() {
    // Whatever the driver has sent so far is in the socket, or in our hands:
    // wait until the reader has handled it all, but not for long, as the
    // reader may be busy with a call of its own.
    const auto deadline = std::chrono::steady_clock::now() + kCatchUpLimit;
    std::unique_lock<std::mutex> hold(mProgressLock);
    for (;;) {
        pollfd waiting{mSocket.get(), POLLIN, 0};
        const bool pending = mFrameInHand || mMoreBuffered || ::poll(&waiting, 1, 0) > 0;
        if (!pending) return;
        // Woken by the reader, or every little while to look at the socket.
        const auto next = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
        if (mProgress.wait_until(hold, next) == std::cv_status::timeout && next == deadline) return;
    }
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
    PathRecord path{};
    GrantRecord grant{};
    bool wellFormed = in.take(&code);
    switch (wellFormed ? code : 0) {
    case kRetTransaction:
    case kRetReply:
    case kRetPathReply: wellFormed = wire::takeTransaction(in, &view); break;
    case kRetPath:
    case kRetPathOpened:
    case kRetGrant:
    case kRetRevoke: wellFormed = in.take(&path); break;
    case kRetGrantToken: wellFormed = in.take(&grant); break;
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
    case kRetTransaction: handleIncoming(view, reply == nullptr && !awaitCommand); return false;
    case kRetReply:
        // No call of ours through the driver is open while we wait on a
        // path: such a reply answers nothing.
        if (mAwaitingPath != 0) {
            releaseBuffer(view.record.buffer);
            return false;
        }
        return handleReply(view, reply, status);
    case kRetPathReply: return handlePathReply(view, reply, status);
    case kRetDeadReply:
    case kRetFailedReply: return reply != nullptr && mAwaitingPath == 0;
    case kRetDeadBinder: handleDeath(cookie); return false;
    case kRetCommandStatus: return awaitCommand;
    case kRetGrantToken: {
        std::lock_guard<std::recursive_mutex> hold(mLock);
        mPaths.onGrant(grant);
        return false;
    }
    default: return handlePathReturn(code, path);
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

void Connection::handleIncoming(const wire::TransactionView& incoming, bool serving) {
    auto call = std::make_unique<IncomingCall>();
    call->record = incoming.record;
    adopt(incoming, &call->data);
    // A two-way call that reaches the serving loop goes to the pool, so one
    // that hangs holds up no other. One that comes while we wait for a reply
    // of our own may be part of that call's chain and is answered here, as
    // are one-way calls, in the order they came.
    const bool oneway = (call->record.flags & kFlagOneway) != 0;
    if (serving && !oneway && mPathServer != nullptr && mPathServer->post(call)) return;
    answerIncoming(*call);
}

void Connection::answerIncoming(IncomingCall& call) {
    const TransactionRecord& r = call.record;
    Parcel reply;
    status_t status = kFailedTransaction;
    // Keep the object alive across the call even if it unpublishes.
    if (const sp<IBinder> target = findLocal(r.node); target != nullptr) {
        const CallerInfo caller{r.senderPid, r.senderEuid};
        status = target->localBinder()->dispatch(r.code, call.data, &reply, r.flags, caller);
    }
    // The call's buffer goes back in the same write as the reply, so the
    // driver is woken once per call rather than twice.
    call.data.reset();
    if ((r.flags & kFlagOneway) != 0) return;
    if (status != kOk) reply.reset();
    if (reply.dataSize() > kMaxDataSize || reply.objectOffsets().size() > kMaxObjects) {
        reply.reset();
        status = kTooLarge;
    }
    TransactionRecord record{};
    record.code = r.code;
    record.status = status;
    // Names the call it answers: with a pool, calls are not answered in the
    // order they came.
    record.buffer = r.buffer;
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (queueTransaction(kCmdReply, record, reply) == kOk) (void)flushCommands();
}

void Connection::handleDeath(uint64_t cookie) {
    std::unique_lock<std::recursive_mutex> hold(mLock);
    BinderProxy* proxy = mReferences.findProxy(static_cast<uint32_t>(cookie));
    // A proxy whose last reference has gone is on its way out: no one to tell.
    if (proxy == nullptr || proxy->mRecipient == nullptr || !proxy->tryIncStrong()) return;
    // Hold the proxy: the recipient may drop the last other reference.
    sp<IBinder> keep(proxy);
    proxy->decStrong();
    sp<BinderProxy::DeathRecipient> recipient = std::move(proxy->mRecipient);
    hold.unlock();
    recipient->binderDied(static_cast<uint32_t>(cookie));
}

}  // namespace binq
