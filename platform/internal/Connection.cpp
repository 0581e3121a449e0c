#include "platform/internal/Connection.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/TextOutput.h"
#include "platform/internal/DriverSocket.h"
#include "platform/internal/Protocol.h"

namespace binq {

using namespace protocol;

namespace {

// How long a new connection waits for the driver's greeting. The driver
// greets as soon as it accepts, so only a wedged driver makes us wait.
constexpr int kHelloTimeoutMs = 3000;
// Returns from the driver are never larger than what it accepts from us.
constexpr uint32_t kMaxReturnFrame = kMaxFrameSize;

Connection* gConnection = nullptr;

}  // namespace

struct TransactionView {
    TransactionRecord record;
    std::vector<uint8_t> data;
    std::vector<uint32_t> objects;
};

Connection* Connection::self() {
    if (gConnection != nullptr) return gConnection->mBroken ? nullptr : gConnection;
    const int fd = connectToDriver();
    if (fd < 0) return nullptr;
    std::vector<uint8_t> frame;
    HelloRecord hello{};
    uint32_t code = 0;
    FrameReader reader;
    if (reader.next(fd, &frame, kMaxReturnFrame, kHelloTimeoutMs) != 0 ||
        frame.size() < sizeof code + sizeof hello) {
        ::close(fd);
        return nullptr;
    }
    std::memcpy(&code, frame.data(), sizeof code);
    std::memcpy(&hello, frame.data() + sizeof code, sizeof hello);
    if (code != kRetHello || hello.version != kVersion) {
        ::close(fd);
        return nullptr;
    }
    // Lives until the process exits; the driver tidies up after us then.
    gConnection = new Connection(fd);
    gConnection->mReader = std::move(reader);
    gConnection->mHadContextManager = hello.hasContextManager != 0;
    return gConnection;
}

Connection::~Connection() { ::close(mFd); }

void Connection::releaseBuffer(uint64_t bufferId) {
    if (gConnection == nullptr) return;
    gConnection->queueCommand(kCmdFreeBuffer, &bufferId, sizeof bufferId);
}

uint64_t Connection::publishLocal(const sp<IBinder>& local) {
    Connection* self = Connection::self();
    if (self == nullptr) return 0;
    const auto found = self->mLocalIds.find(local.get());
    if (found != self->mLocalIds.end()) return found->second;
    // Published objects live as long as the process: the driver may hand
    // their ids to other processes at any time.
    const uint64_t id = self->mNextLocalId++;
    self->mLocals.emplace(id, local);
    self->mLocalIds.emplace(local.get(), id);
    return id;
}

sp<IBinder> Connection::findLocal(uint64_t id) {
    if (gConnection == nullptr) return nullptr;
    const auto found = gConnection->mLocals.find(id);
    return found == gConnection->mLocals.end() ? nullptr : found->second;
}

sp<IBinder> Connection::proxyForHandle(uint32_t handle) {
    Connection* self = Connection::self();
    if (self == nullptr) return nullptr;
    const auto found = self->mProxies.find(handle);
    if (found != self->mProxies.end()) return sp<IBinder>(found->second);
    BinderProxy* proxy = new BinderProxy(handle);
    self->mProxies.emplace(handle, proxy);
    // The proxy's own driver reference; queued before any buffer that carried
    // the handle is freed, so the handle never lapses in between.
    if (handle != kContextManagerHandle) self->queueCommand(kCmdAcquire, &handle, sizeof handle);
    return sp<IBinder>(proxy);
}

void Connection::dropProxy(uint32_t handle) {
    mProxies.erase(handle);
    if (handle != kContextManagerHandle) queueCommand(kCmdRelease, &handle, sizeof handle);
}

void Connection::requestDeath(uint32_t handle) {
    const DeathRecord record{handle, 0, handle};
    queueCommand(kCmdRequestDeath, &record, sizeof record);
}

void Connection::clearDeath(uint32_t handle) {
    const DeathRecord record{handle, 0, handle};
    queueCommand(kCmdClearDeath, &record, sizeof record);
}

namespace {

void append(std::vector<uint8_t>* to, const void* bytes, size_t size) {
    if (size == 0) return;
    const size_t at = to->size();
    to->resize(at + size);
    std::memcpy(to->data() + at, bytes, size);
}

}  // namespace

void Connection::queueCommand(uint32_t command, const void* payload, size_t size) {
    append(&mOut, &command, sizeof command);
    append(&mOut, payload, size);
}

void Connection::queueTransaction(uint32_t command, uint32_t handle, uint32_t code, uint32_t flags,
                                  status_t status, const Parcel& data) {
    TransactionRecord record{};
    record.target = handle;
    record.code = code;
    record.flags = flags;
    record.status = status;
    record.dataSize = static_cast<uint32_t>(data.dataSize());
    record.objectCount = static_cast<uint32_t>(data.objectOffsets().size());
    mOut.reserve(mOut.size() + sizeof command + sizeof record + record.dataSize +
                 record.objectCount * sizeof(uint32_t));
    append(&mOut, &command, sizeof command);
    append(&mOut, &record, sizeof record);
    append(&mOut, data.data(), record.dataSize);
    append(&mOut, data.objectOffsets().data(), record.objectCount * sizeof(uint32_t));
}

status_t Connection::flushCommands() {
    if (mOut.empty()) return kOk;
    if (mOut.size() > kMaxFrameSize) {
        // Small commands pile up only if we never talk to the driver; a
        // frame of them above the cap would get us disconnected.
        mBroken = true;
        return kTooLarge;
    }
    const int status = writeFrame(mFd, mOut.data(), static_cast<uint32_t>(mOut.size()));
    mOut.clear();
    if (status != 0) {
        mBroken = true;
        return kDeadObject;
    }
    return kOk;
}

status_t Connection::transact(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags) {
    reply->reset();
    status_t status = kOk;
    if (mBroken) {
        status = kDeadObject;
    } else if (data.dataSize() > kMaxDataSize || data.objectOffsets().size() > kMaxObjects) {
        status = kTooLarge;
    } else {
        queueTransaction(kCmdTransaction, handle, code, flags, kOk, data);
        // Whatever the caller printed is out before we may block on a peer.
        TextOutput::flushAll();
        status = flushCommands();
        if (status == kOk && (flags & kFlagOneway) == 0) status = processReturns(reply, false);
    }
    if (status != kOk) {
        reply->reset();
        reply->setErrorStatus(status);
    }
    return status;
}

status_t Connection::becomeContextManager(const sp<LocalBinder>& manager) {
    const uint64_t id = publishLocal(sp<IBinder>(manager));
    queueCommand(kCmdBecomeContextManager, &id, sizeof id);
    const status_t status = flushCommands();
    if (status != kOk) return status;
    return processReturns(nullptr, true);
}

status_t Connection::serve(int stopFd) {
    mStopFd = stopFd;
    // Returns only when stopFd becomes readable or the driver goes away.
    const status_t status = processReturns(nullptr, false);
    mStopFd = -1;
    return status;
}

bool Connection::stopRequested() const {
    pollfd fds[2] = {{mFd, POLLIN, 0}, {mStopFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) >= 0) return (fds[1].revents & POLLIN) != 0 && (fds[0].revents & POLLIN) == 0;
        if (errno != EINTR) return false;
    }
}

namespace {

// Bounds-checked cursor over one frame of returns.
struct Cursor {
    const std::vector<uint8_t>& bytes;
    size_t& pos;
    bool take(void* out, size_t size) {
        if (pos > bytes.size() || size > bytes.size() - pos) return false;
        if (size == 0) return true;  // out may be an empty vector's null data()
        std::memcpy(out, bytes.data() + pos, size);
        pos += size;
        return true;
    }
    bool takeTransaction(TransactionView* view) {
        if (!take(&view->record, sizeof view->record)) return false;
        const auto& r = view->record;
        if (r.dataSize > kMaxDataSize || r.objectCount > kMaxObjects) return false;
        view->data.resize(r.dataSize);
        view->objects.resize(r.objectCount);
        return take(view->data.data(), r.dataSize) &&
               take(view->objects.data(), r.objectCount * sizeof(uint32_t));
    }
};

}  // namespace

status_t Connection::processReturns(Parcel* reply, bool awaitCommand) {
    for (;;) {
        if (mInPos >= mIn.size()) {
            // About to block: send what is queued (freed buffers, released
            // handles) and let the user see what was printed so far.
            if (flushCommands() != kOk) return kDeadObject;
            TextOutput::flushAll();
            // Only the outermost serving loop may stop; a nested wait for a
            // reply must see its reply first.
            if (mStopFd >= 0 && reply == nullptr && !awaitCommand && !mReader.hasFrame() && stopRequested())
                return kOk;
            mInPos = 0;
            if (mReader.next(mFd, &mIn, kMaxReturnFrame, -1) != 0) {
                mIn.clear();
                mBroken = true;
                return kDeadObject;
            }
        }
        Cursor in{mIn, mInPos};
        uint32_t code;
        if (!in.take(&code, sizeof code)) {
            mIn.clear();
            continue;
        }
        switch (code) {
        case kRetTransaction: {
            TransactionView view;
            if (!in.takeTransaction(&view)) break;
            handleIncoming(view);
            continue;
        }
        case kRetReply: {
            TransactionView view;
            if (!in.takeTransaction(&view)) break;
            if (reply == nullptr) {
                // Not ours to keep; give the buffer straight back.
                releaseBuffer(view.record.buffer);
                continue;
            }
            if (view.record.status != kOk) {
                releaseBuffer(view.record.buffer);
                return view.record.status;
            }
            reply->adoptReceived(std::move(view.data), std::move(view.objects), view.record.buffer);
            return kOk;
        }
        case kRetDeadReply:
            if (reply != nullptr) return kDeadObject;
            continue;
        case kRetFailedReply: {
            int32_t status;
            if (!in.take(&status, sizeof status)) break;
            if (reply != nullptr) return status;
            continue;
        }
        case kRetDeadBinder: {
            uint64_t cookie;
            if (!in.take(&cookie, sizeof cookie)) break;
            handleDeath(cookie);
            continue;
        }
        case kRetCommandStatus: {
            uint32_t command;
            int32_t status;
            if (!in.take(&command, sizeof command) || !in.take(&status, sizeof status)) break;
            if (awaitCommand) return status;
            continue;
        }
        default:
            break;
        }
        // An unknown or truncated return: the frame cannot be trusted further.
        mIn.clear();
        mInPos = 0;
        return kFailedTransaction;
    }
}

status_t Connection::handleIncoming(TransactionView& incoming) {
    const TransactionRecord& r = incoming.record;
    Parcel data;
    data.adoptReceived(std::move(incoming.data), std::move(incoming.objects), r.buffer);
    Parcel reply;
    status_t status = kFailedTransaction;
    const auto found = mLocals.find(r.node);
    if (found != mLocals.end()) {
        const CallerInfo caller{r.senderPid, r.senderEuid};
        // Keep the object alive across the call even if it unpublishes.
        sp<IBinder> target = found->second;
        status = target->localBinder()->dispatch(r.code, data, &reply, r.flags, caller);
    }
    // Give the call's buffer back in the same write as the reply, so the
    // driver is woken once per call rather than twice.
    data.reset();
    if ((r.flags & kFlagOneway) != 0) return status;
    if (status != kOk) reply.reset();
    if (reply.dataSize() > kMaxDataSize || reply.objectOffsets().size() > kMaxObjects) {
        reply.reset();
        status = kTooLarge;
    }
    queueTransaction(kCmdReply, 0, r.code, 0, status, reply);
    return flushCommands();
}

void Connection::handleDeath(uint64_t cookie) {
    const auto found = mProxies.find(static_cast<uint32_t>(cookie));
    if (found == mProxies.end() || found->second->mRecipient == nullptr) return;
    // Hold the proxy: the recipient may drop the last other reference.
    sp<IBinder> keep(found->second);
    sp<BinderProxy::DeathRecipient> recipient = std::move(found->second->mRecipient);
    recipient->binderDied(static_cast<uint32_t>(cookie));
}

}  // namespace binq
