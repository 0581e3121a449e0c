// The connection's side of direct paths: sending ordinary calls on them as
// a caller, and what the driver says about them.
#include <poll.h>

#include <cerrno>

#include "Connection.h"
#include "ReplyWait.h"
#include "platform/TextOutput.h"

namespace binq {

using namespace protocol;

namespace {

// Commands queued while calls go on paths are sent once they reach this
// size, well below the frame cap.
constexpr size_t kCommandBacklog = 32 * 1024;

}  // namespace

bool Connection::mayUsePath(const Parcel& data, uint32_t flags) {
    return (flags & kFlagOneway) == 0 && data.objectOffsets().empty() && mPathServer == nullptr &&
           !mReferences.hasPublished();
}

bool Connection::transactOnPath(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags, status_t* status) {
    DirectPath* path = nullptr;
    uint64_t owner = 0;
    std::vector<GrantRecord> grants;
    {
        // Paths are dropped only here, under the reader's lock we hold; the
        // owners of handles change as proxies go on any thread.
        std::lock_guard<std::recursive_mutex> hold(mLock);
        if (!mayUsePath(data, flags) || (path = mPaths.pathFor(handle)) == nullptr) return false;
        owner = mPaths.ownerOf(handle);
        grants = mPaths.takeGrants(owner, handle);
        // Housekeeping for the driver does not pile up while we talk past it.
        if (mCommands.size() > kCommandBacklog && flushCommands() != kOk) return false;
    }
    // Whatever the caller printed is out before we may block on a peer.
    TextOutput::flushAll();
    DirectPath::Outcome outcome = DirectPath::Outcome::kBroken;
    if (path->send(handle, code, data, grants)) {
        mAwaitingPath = owner;
        outcome = awaitPathAnswer(*path, reply, status);
        mAwaitingPath = 0;
    }
    if (outcome == DirectPath::Outcome::kRetry) return false;
    if (outcome == DirectPath::Outcome::kBroken) {
        // Its end closed: the process that owns the object has gone. Its
        // grants waiting to be carried go too, and proxies let go of on any
        // thread touch those.
        std::lock_guard<std::recursive_mutex> hold(mLock);
        mPaths.drop(owner);
        *status = kDeadObject;
    }
    return true;
}

DirectPath::Outcome Connection::awaitPathAnswer(DirectPath& path, Parcel* reply, status_t* status) {
    // A reply that carries object records comes through the driver, so both
    // are watched; what the driver sent is handled as it comes.
    ReplyWait wait;
    for (;;) {
        while (mInPos < mIn.size()) {
            if (handleReturn(reply, false, status)) return DirectPath::Outcome::kReplied;
        }
        bool pathReady = path.hasAnswer();
        if (!pathReady && !mReader.hasFrame()) {
            pollfd fds[2] = {{path.fd(), POLLIN, 0}, {mSocket.get(), POLLIN, 0}};
            if (!wait.spin(fds, 2) && ::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return DirectPath::Outcome::kBroken;
            }
            pathReady = fds[0].revents != 0;
            if (!pathReady && fds[1].revents == 0) continue;
        }
        if (pathReady) return path.receive(reply, status);
        mInPos = 0;
        if (mReader.next(mSocket.get(), &mIn, -1) != 0) {
            mIn.clear();
            mBroken = true;
            *status = kDeadObject;
            return DirectPath::Outcome::kReplied;
        }
    }
}

status_t Connection::sendPathReply(uint64_t caller, const PathTicket& ticket, uint32_t code, status_t status,
                                   const Parcel& reply) {
    TransactionRecord record{};
    record.code = code;
    record.status = status;
    record.node = caller;
    std::lock_guard<std::recursive_mutex> hold(mLock);
    status_t queued = queueTransaction(kCmdPathReply, record, reply, &ticket);
    return queued == kOk ? flushCommands() : queued;
}

void Connection::noteOwners(std::span<const uint8_t> data, const std::vector<uint32_t>& offsets) {
    for (const uint32_t offset : offsets) {
        ObjectRecord record;
        if (wire::objectAt(data, offset, &record) && record.type == kObjectHandle && record.value <= UINT32_MAX)
            mPaths.noteOwner(static_cast<uint32_t>(record.value), record.cookie);
    }
}

bool Connection::handlePathReturn(uint32_t code, const PathRecord& record) {
    // A descriptor travels beside each record that says so, in order.
    UniqueFd socket = (record.flags & kPathCarriesFd) != 0 ? mReader.takeFd() : UniqueFd();
    switch (code) {
    case kRetPath: {
        std::lock_guard<std::recursive_mutex> hold(mLock);
        mPaths.onPath(record, std::move(socket));
        break;
    }
    case kRetPathOpened:
        if (mPathServer != nullptr) mPathServer->open(record, std::move(socket));
        break;
    case kRetGrant:
        if (mPathServer != nullptr) mPathServer->grant(record);
        break;
    default:  // kRetRevoke
        if (mPathServer != nullptr) mPathServer->revoke(record);
    }
    return false;
}

bool Connection::handlePathReply(const wire::TransactionView& view, Parcel* reply, status_t* status) {
    // Only the reply we wait for, from the process at the other end of the
    // path we called on, is taken; anything else is given straight back.
    if (reply == nullptr || mAwaitingPath == 0 || view.record.node != mAwaitingPath) {
        releaseBuffer(view.record.buffer);
        return false;
    }
    return handleReply(view, reply, status);
}

}  // namespace binq
