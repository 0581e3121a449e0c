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

bool Connection::mayUsePath(const Parcel& data, uint32_t flags) const {
    return (flags & kFlagOneway) == 0 && data.objectOffsets().empty() && mPool == nullptr &&
           !mReferences.hasPublished();
}

void Connection::offerToTakePaths() {
    // Paths handed to us with the objects we are given let our first call
    // to each process go there direct. A process that serves, or has made
    // objects others may call, calls only through the driver, so it says no
    // more once it does.
    const bool take = mPool == nullptr && !mReferences.hasPublished();
    if (take == mTakesPaths) return;
    mCommands.put(kCmdTakePaths, uint32_t{take ? 1u : 0u});
    mTakesPaths = take;
}

bool Connection::transactOnPath(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags, status_t* status) {
    std::shared_ptr<DirectPath> path;
    uint64_t owner = 0;
    std::vector<GrantRecord> grants;
    std::vector<uint32_t> revokes;
    std::vector<std::shared_ptr<DirectPath>> retired;
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (!mayUsePath(data, flags) || (path = mPaths.pathFor(handle)) == nullptr) return false;
        owner = mPaths.ownerOf(handle);
        last = mPaths.onTrial(owner);
        retired = mPaths.takeRetired();
        // What the server must know before this call goes in the same frame,
        // ahead of it: the handles we let go of, and the grants we carry.
        revokes = mPaths.takeRevokes(owner);
        grants = mPaths.takeGrants(owner, handle);
        // Housekeeping for the driver does not pile up while we talk past it.
        if (mCommands.size() > kCommandBacklog && flushCommands() != kOk) return false;
    }
    const uint64_t seq = path->send(handle, code, flags, data, grants, revokes, last);
    // The paths let go of are shut while the answer is on its way: each
    // one's last reference goes here.
    retired.clear();
    const DirectPath::Outcome outcome =
        seq == 0 ? DirectPath::Outcome::kBroken : awaitPathAnswer(*path, owner, seq, reply, status);
    if (outcome == DirectPath::Outcome::kReplied) {
        // A path on trial goes now: its server closed its end as it
        // answered, and ours is shut as this call returns, with the last
        // reference.
        std::lock_guard<std::mutex> hold(mLock);
        mPaths.answered(owner);
        retired = mPaths.takeRetired();
        return true;
    }
    if (outcome == DirectPath::Outcome::kBroken) {
        // Its end closed, or it broke the protocol: the process may have
        // gone, or the path was refused or cut. Either way the call goes
        // through the driver, which alone knows whether its target lives.
        std::lock_guard<std::mutex> hold(mLock);
        mPaths.drop(owner);
    }
    return false;
}

DirectPath::Outcome Connection::awaitPathAnswer(DirectPath& path, uint64_t owner, uint64_t seq, Parcel* reply,
                                                status_t* status) {
    // A reply that carries object records comes through the driver, so both
    // are watched; what the driver sent is sorted as it comes. Paths are
    // used only by a process no serving loop reads for, so we are the
    // driver's reader here, unless a loop started meanwhile: then it sorts
    // the driver's returns for us, and we look at the mailbox now and then.
    mAwaitedTicket = seq;
    mAwaitedPath = owner;
    ReplyWait wait;
    DirectPath::Outcome outcome = DirectPath::Outcome::kBroken;
    for (;;) {
        Delivery answer;
        if (takePathReply(seq, &answer)) {
            *status = answer.status;
            if (answer.status == kOk) adopt(std::move(answer.reply), reply);
            outcome = DirectPath::Outcome::kReplied;
            break;
        }
        bool reader = false;
        {
            std::lock_guard<std::mutex> state(mStateLock);
            reader = readsDriver() && mServingThread == std::thread::id();
        }
        bool pathReady = path.hasAnswer();
        bool driverReady = reader && mReader.hasFrame();
        if (!pathReady && !driverReady) {
            // Once the driver has gone only the path can still answer.
            pollfd fds[2] = {{path.fd(), POLLIN, 0}, {mSocket.get(), POLLIN, 0}};
            const nfds_t count = reader && !mBroken ? 2 : 1;
            if (!wait.spin(fds, count)) {
                // Whatever the caller printed is out before we sleep on a
                // peer, which may never answer.
                TextOutput::flushAll();
                if (::poll(fds, count, reader ? -1 : 10) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
            }
            pathReady = fds[0].revents != 0;
            driverReady = count == 2 && fds[1].revents != 0;
        }
        if (pathReady) {
            outcome = path.receive(reply, status);
            break;
        }
        // The driver has a frame for us: read it without sending the queue,
        // which the next call carries anyway.
        if (driverReady) (void)readAsHolder(false);
    }
    mAwaitedTicket = 0;
    mAwaitedPath = 0;
    return outcome;
}

status_t Connection::sendPathReply(uint64_t caller, const PathTicket& ticket, uint32_t code, status_t status,
                                   const Parcel& reply) {
    TransactionRecord record{};
    record.code = code;
    record.status = status;
    record.node = caller;
    const std::span<const uint8_t> bytes(reply.data(), reply.dataSize());
    std::lock_guard<std::mutex> hold(mLock);
    const size_t size = sizeof(uint32_t) + sizeof ticket + sizeof record + bytes.size() +
                        reply.objectOffsets().size() * sizeof(uint32_t);
    if (const status_t made = makeRoom(size); made != kOk) return made;
    const size_t at = mCommands.putPathReply(ticket, record, bytes, reply.objectOffsets());
    mReferences.encodeObjects(reply, mCommands.bytesFrom(at).first(bytes.size()));
    return flushCommands();
}

void Connection::noteOwners(std::span<const uint8_t> data, const std::vector<uint32_t>& offsets) {
    for (const uint32_t offset : offsets) {
        ObjectRecord record;
        if (wire::objectAt(data, offset, &record) && record.type == kObjectHandle && record.value <= UINT32_MAX)
            mPaths.noteOwner(static_cast<uint32_t>(record.value), record.cookie);
    }
}

void Connection::handlePathReturn(DriverReturn& r) {
    using Kind = DriverReturn::Kind;
    PathServer* pool = mPool;
    switch (r.kind) {
    case Kind::kPath: {
        std::lock_guard<std::mutex> hold(mLock);
        mPaths.onPath(r.path, std::move(r.fd));
        return;
    }
    case Kind::kPathOpened:
        if (pool != nullptr) pool->open(r.path, std::move(r.fd));
        return;
    case Kind::kGrant:
        if (pool != nullptr) pool->grant(r.path);
        return;
    case Kind::kRevoke:
        if (pool != nullptr) pool->revoke(r.path);
        return;
    case Kind::kPathIntake:
        if (pool != nullptr) pool->takeIntake(std::move(r.fd));
        return;
    default: return;
    }
}

}  // namespace binq
