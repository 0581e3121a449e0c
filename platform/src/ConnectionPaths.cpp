// The connection's side of direct paths: sending ordinary calls on them as
// a caller, and what the driver says about them.
#include <poll.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "Connection.h"
#include "ReplyWait.h"

namespace binq {

using namespace protocol;

namespace {

// Commands queued while calls go on paths are sent once they reach this
// size, well below the frame cap.
constexpr size_t kCommandBacklog = 32 * 1024;
// Nor do they wait longer than this behind calls on paths.
constexpr std::chrono::milliseconds kCommandWait{10};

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
    std::shared_ptr<SharedWord> awaiting;
    uint64_t owner = 0;
    std::vector<GrantRecord> grants;
    std::vector<uint32_t> revokes;
    std::vector<std::shared_ptr<DirectPath>> retired;
    bool last = false;
    {
        MutexLock hold(mLock);
        if (!mayUsePath(data, flags) || (path = mPaths.pathFor(handle)) == nullptr) return false;
        // With the word set, a reply with objects comes through the driver
        // at once; without it, the driver asks us first (kRetPathHeld).
        awaiting = mAwaitWord;
        owner = mPaths.ownerOf(handle);
        last = mPaths.onTrial(owner);
        retired = mPaths.takeRetired();
        // What the server must know before this call goes in the same frame,
        // ahead of it: the handles we let go of, and the grants we carry.
        revokes = mPaths.takeRevokes(owner);
        grants = mPaths.takeGrants(owner, handle);
        // Housekeeping for the driver does not pile up, nor wait for long,
        // while we talk past it.
        if ((mCommands.size() > kCommandBacklog || mCommands.waited(kCommandWait)) && flushCommands() != kOk)
            return false;
    }
    {
        // Named before it goes: the reader may sort its reply at once.
        MutexLock state(mStateLock);
        mAwaitedTicket = path->nextSeq();
        mAwaitedPath = owner;
    }
    const uint64_t seq = path->send(handle, code, flags, data, grants, revokes, last, awaiting.get());
    // The paths let go of are shut while the answer is on its way: each
    // one's last reference goes here.
    retired.clear();
    const DirectPath::Outcome outcome =
        seq == 0 ? DirectPath::Outcome::kUnsent : awaitPathAnswer(*path, seq, reply, status);
    // Answered, by whichever route, or given up: no reply to it goes
    // through the driver from here on.
    if (awaiting != nullptr) awaiting->store(0);
    {
        MutexLock state(mStateLock);
        mAwaitedTicket = 0;
        mAwaitedPath = 0;
    }
    MutexLock hold(mLock);
    switch (outcome) {
    case DirectPath::Outcome::kReplied:
        // A path on trial goes now: its server closed its end as it
        // answered, and ours is shut as this call returns, with the last
        // reference.
        mPaths.answered(owner);
        retired = mPaths.takeRetired();
        return true;
    case DirectPath::Outcome::kRetry: return false;
    case DirectPath::Outcome::kUnsent:
        // Never served: the driver takes the call, and a path is asked for
        // again later.
        mPaths.drop(owner);
        return false;
    case DirectPath::Outcome::kLost:
    case DirectPath::Outcome::kBroken:
        // The whole call was out, so it may have run: it is never sent
        // again. A server closes a path during a call only as it dies or
        // stops serving, and the driver cuts one only when the server's
        // connection ends.
        mPaths.drop(owner);
        *status = outcome == DirectPath::Outcome::kLost ? kDeadObject : kFailedTransaction;
        return true;
    }
    return false;
}

DirectPath::Outcome Connection::awaitPathAnswer(DirectPath& path, uint64_t seq, Parcel* reply, status_t* status) {
    // A reply that carries object records comes through the driver, so the
    // driver is watched too: read by us when we are its reader, or else by
    // the serving loop, which sorts the reply into the mailbox and wakes us
    // through mPathWake. Whichever reads a question about a kept reply
    // claims it there and then. Whoever ends the wait: the path's server,
    // the driver, or the loop.
    ReplyWait wait;
    for (;;) {
        Delivery answer;
        if (takePathReply(seq, &answer)) {
            *status = answer.status;
            if (answer.status == kOk) adopt(std::move(answer.reply), reply);
            return DirectPath::Outcome::kReplied;
        }
        bool reader = false;
        bool claimed = false;
        int wake = -1;
        {
            MutexLock state(mStateLock);
            reader = readsDriver();
            // A serving loop about to start waits until we have looked, or
            // it could read the reply we sleep on the driver for.
            if (reader && mServingThread == std::thread::id()) claimed = mCallerReads = true;
            wake = mPathWake.get();
        }
        const auto letGo = [&] {
            if (!std::exchange(claimed, false)) return;
            MutexLock state(mStateLock);
            mCallerReads = false;
            mStateChanged.notifyAll();
        };
        bool pathReady = path.hasAnswer();
        bool driverReady = reader && mReader.hasFrame();
        if (!pathReady && !driverReady) {
            // Once the driver has gone only the path can still answer.
            const int other = reader ? (mBroken ? -1 : mSocket.get()) : wake;
            pollfd fds[2] = {{path.fd(), POLLIN, 0}, {other, POLLIN, 0}};
            const nfds_t count = other >= 0 ? 2 : 1;
            if (!wait.spin(fds, count) && ::poll(fds, count, -1) < 0) {
                const int error = errno;
                letGo();
                if (error == EINTR) continue;
                return DirectPath::Outcome::kLost;
            }
            pathReady = fds[0].revents != 0;
            const bool otherReady = count == 2 && fds[1].revents != 0;
            driverReady = reader && otherReady;
            if (!reader && otherReady) {
                uint64_t signals = 0;
                (void)!::read(wake, &signals, sizeof signals);
            }
        }
        letGo();
        if (pathReady) return path.receive(reply, status);
        // The driver has a frame for us: read it without sending the queue,
        // which the next call carries anyway.
        if (driverReady) (void)readAsHolder(false);
    }
}

status_t Connection::sendPathReply(uint64_t caller, const PathTicket& ticket, uint32_t code, status_t status,
                                   const Parcel& reply) {
    TransactionRecord record{};
    record.code = code;
    record.status = status;
    record.node = caller;
    const std::span<const uint8_t> bytes(reply.data(), reply.dataSize());
    MutexLock hold(mLock);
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
        MutexLock hold(mLock);
        mPaths.onPath(r.path, std::move(r.fd));
        return;
    }
    case Kind::kPathOpened:
        if (pool != nullptr) pool->open(r.path, std::move(r.fd));
        return;
    case Kind::kGrant:
        if (pool != nullptr) pool->grant(r.path);
        return;
    case Kind::kPathIntake:
        if (pool != nullptr) pool->takeIntake(std::move(r.fd));
        return;
    case Kind::kAwaitWord: {
        // Without one, each path reply with objects waits for our claim.
        auto word = std::make_shared<SharedWord>();
        if (SharedWord::map(std::move(r.fd), word.get()) != 0) return;
        MutexLock hold(mLock);
        mAwaitWord = std::move(word);
        return;
    }
    default: return;
    }
}

}  // namespace binq
