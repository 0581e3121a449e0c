#include "driver/Server.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>

namespace binq::driver {

namespace {
// Read budget per client per wakeup, so a busy client cannot starve others.
constexpr size_t kReadBudget = 1024 * 1024;
// Room a paused sender's calls must leave under every cap before it is read
// again: a whole frame's worth, so that it is not paused again at once.
constexpr size_t kResumeRoom = protocol::kMaxFrameSize;
}  // namespace

int Server::run() {
    epoll_event events[64];
    for (;;) {
        // While a client holds half a frame, wake in time to drop it when
        // its wait is up; otherwise sleep until something happens.
        const int timeoutMs = mPartial.waiting() ? mPartial.msUntilOverdue(PartialFrames::Clock::now()) : -1;
        const int n = ::epoll_wait(mEpollFd.get(), events, 64, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t key = events[i].data.u64;
            if (key == kSignalKey) return 0;
            if (key == kListenKey) {
                accept();
                continue;
            }
            if (key >= kIntakeKeys) {
                const auto peer = mPeers.find(key - kIntakeKeys);
                if (peer != mPeers.end() && !peer->second.dead) writeIntake(peer->first, peer->second);
                continue;
            }
            const auto found = mPeers.find(key);
            if (found == mPeers.end() || found->second.dead) continue;
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readFrom(key, found->second, events[i].events);
            if (!found->second.dead && (events[i].events & EPOLLOUT)) writeTo(key, found->second);
        }
        dropOverdue();
        flushAndReap();
        resumeDrained();
    }
}

void Server::dropOverdue() {
    // A clock read costs much on a virtual machine; most rounds have
    // nothing to time.
    if (!mPartial.waiting()) return;
    for (const ClientId id : mPartial.overdue(PartialFrames::Clock::now())) {
        // One we do not read cannot finish its frame; its wait starts again
        // when we read it again.
        const auto found = mPeers.find(id);
        if (found == mPeers.end() || !found->second.paused) markDead(id);
    }
}

void Server::flushAndReap() {
    // Returns produced while handling a batch go out now, then the processes
    // that died or misbehaved are torn down, which may produce more returns.
    while (!mDirty.empty() || !mDying.empty()) {
        std::vector<ClientId> dirty;
        dirty.swap(mDirty);
        for (const ClientId id : dirty) {
            const auto found = mPeers.find(id);
            if (found != mPeers.end() && !found->second.dead) writeTo(id, found->second);
        }
        reap();
    }
}

void Server::readFrom(ClientId id, Peer& peer, uint32_t events) {
    // Paused, it is watched for nothing but what epoll always reports: its
    // hanging up, or an error on its socket. Input reported in the batch
    // that paused it is read once it is resumed.
    if (peer.paused) {
        if ((events & (EPOLLHUP | EPOLLERR)) != 0) markDead(id);
        return;
    }
    const bool framed = readFrames(id, peer);
    if (!peer.dead) holdPartial(id, peer, framed);
}

void Server::holdPartial(ClientId id, Peer& peer, bool framed) {
    // What the reader keeps is its buffer: a frame handed out may leave it
    // large behind a small unfinished one.
    const size_t bytes = peer.in.partial() ? peer.in.footprint() : 0;
    if (bytes == 0 && !mPartial.waitsFor(id)) return;
    // A frame finished in this read means the unfinished one is new.
    if (const auto drop = mPartial.hold(id, bytes, framed, PartialFrames::Clock::now())) markDead(*drop);
}

bool Server::readFrames(ClientId id, Peer& peer) {
    bool framed = false;
    size_t budget = kReadBudget;
    uint8_t chunk[wire::kReadChunk];
    while (budget > 0 && !peer.dead) {
        const ssize_t n = ::read(peer.fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return framed;
        if (n <= 0) {
            markDead(id);
            return framed;
        }
        peer.in.append(std::span<const uint8_t>(chunk, static_cast<size_t>(n)));
        budget -= std::min(budget, static_cast<size_t>(n));
        std::span<const uint8_t> frame;
        wire::FrameSplitter::Next next = wire::FrameSplitter::Next::kNeedMore;
        // A frame may get this very client dropped (its unread returns past
        // the cap): then nothing more of it is handled.
        while (!peer.dead && (next = peer.in.next(&frame)) == wire::FrameSplitter::Next::kFrame) {
            framed = true;
            if (!mDriver.onFrame(id, frame)) break;
        }
        if (peer.dead) return framed;
        if (next != wire::FrameSplitter::Next::kNeedMore) {
            markDead(id);
            return framed;
        }
        // Checked after each read, so a sender passes a cap by one read's
        // frames at most.
        if (!mCalls.fits(id, 1)) {
            pauseIfOver(id, peer);
            return framed;
        }
        // A short read drained the socket; level-triggered epoll wakes us
        // again if more arrives, so skip the read that would say EAGAIN.
        if (static_cast<size_t>(n) < sizeof chunk) return framed;
    }
    return framed;
}

void Server::pauseIfOver(ClientId id, Peer& peer) {
    // Its calls wait for their receivers past a cap of its own, its uid's,
    // or all senders': what it sends next waits in its socket, which
    // fills and blocks it, until its receivers read. It is the one slowed,
    // not they.
    if (peer.paused || mCalls.fits(id, 1)) return;
    peer.paused = true;
    mPaused.push_back(id);
    updateInterest(id, peer);
}

void Server::resumeDrained() {
    std::erase_if(mPaused, [&](ClientId id) {
        const auto found = mPeers.find(id);
        if (found == mPeers.end() || found->second.dead) return true;
        if (!mCalls.fits(id, kResumeRoom)) return false;
        Peer& peer = found->second;
        peer.paused = false;
        updateInterest(id, peer);
        // The wait for a frame it began starts again: it could not send
        // while we did not read.
        holdPartial(id, peer, true);
        return true;
    });
}

void Server::markDead(ClientId id) {
    const auto found = mPeers.find(id);
    if (found == mPeers.end() || found->second.dead) return;
    found->second.dead = true;
    // What it has not read is let go at once, so the budgets are there for
    // the others while this batch is still being handled. Calls it sent
    // that others have not read are still held, so they stay charged to it
    // until they are read.
    found->second.out.clear(paidFor(id));
    found->second.intakeOut.clear(paidFor(id));
    mUnread.forget(id);
    mCalls.retire(id);
    mPartial.forget(id);
    mDying.push_back(id);
}

void Server::reap() {
    std::vector<ClientId> dying;
    dying.swap(mDying);
    for (const ClientId id : dying) {
        const auto found = mPeers.find(id);
        if (found == mPeers.end()) continue;
        mConnections.leave(found->second.uid, found->second.privileged);
        // Closing the socket also takes it out of the epoll set.
        mPeers.erase(found);
        pauseListening(false);
        // May queue returns for others (dead replies, death notices).
        mDriver.onDisconnect(id);
    }
}

}  // namespace binq::driver
