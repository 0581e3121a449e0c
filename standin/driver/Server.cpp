#include "driver/Server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

#include "wire/DriverAddress.h"

namespace binq::driver {

namespace {
constexpr uint64_t kListenKey = 0;
constexpr uint64_t kSignalKey = UINT64_MAX;
// Keys at and above this name a client's intake, not a client: client ids
// count up from 1 and never come near it.
constexpr uint64_t kIntakeKeys = uint64_t{1} << 61;
// Read budget per client per wakeup, so a busy client cannot starve others.
constexpr size_t kReadBudget = 1024 * 1024;

int watch(int epollFd, int fd, uint64_t key) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    return ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0 ? 0 : -errno;
}

}  // namespace

UniqueFd Server::openSpare() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

int Server::listen() {
    mSpare = openSpare();
    if (!mSpare.valid()) return -errno;
    mListenFd = wire::listenAsDriver();
    if (!mListenFd.valid()) return -errno;
    mEpollFd.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!mEpollFd.valid()) return -errno;
    if (const int status = mStop.open(); status != 0) return status;
    if (const int status = watch(mEpollFd.get(), mListenFd.get(), kListenKey); status != 0) return status;
    return watch(mEpollFd.get(), mStop.fd(), kSignalKey);
}

int Server::run() {
    epoll_event events[64];
    for (;;) {
        // While a client holds half a frame, wake in time to drop it when
        // its wait is up; otherwise sleep until something happens.
        mDriver.prepare();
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
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readFrom(key, found->second);
            if (!found->second.dead && (events[i].events & EPOLLOUT)) writeTo(key, found->second);
        }
        dropOverdue();
        flushAndReap();
    }
}

void Server::dropOverdue() {
    // A clock read costs much on a virtual machine; most rounds have
    // nothing to time.
    if (!mPartial.waiting()) return;
    for (const ClientId id : mPartial.overdue(PartialFrames::Clock::now())) markDead(id);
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

void Server::accept() {
    for (;;) {
        UniqueFd fd(::accept4(mListenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid() && (errno == EMFILE || errno == ENFILE)) {
            if (!turnAway()) return;
            continue;
        }
        if (!fd.valid() && (errno == EINTR || errno == ECONNABORTED)) continue;
        if (!fd.valid()) return;  // EAGAIN, or a failure the next wakeup may not have
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) continue;
        const ClientId id = mNextId++;
        if (watch(mEpollFd.get(), fd.get(), id) != 0) continue;
        mPeers.emplace(id, Peer(std::move(fd)));
        // Credentials come from the kernel as of connect(), never from the
        // client's own say-so.
        mDriver.onConnect(id, credentials.pid, credentials.uid);
    }
}

bool Server::turnAway() {
    // At the descriptor limit the waiting connection keeps the listening
    // socket readable, and level-triggered epoll would wake us for it at
    // once, for ever. The spare descriptor makes room to take it and close
    // it: the client learns at once that it was not let in, and the clients
    // we have are served on.
    if (!mSpare.valid()) mSpare = openSpare();
    if (!mSpare.valid()) {
        // Not even the spare (the whole system is out of descriptors): stop
        // listening until a client leaves and gives one back.
        pauseListening(true);
        return false;
    }
    mSpare.reset();
    const bool took = UniqueFd(::accept4(mListenFd.get(), nullptr, nullptr, SOCK_CLOEXEC)).valid();
    mSpare = openSpare();
    return took;
}

void Server::pauseListening(bool pause) {
    if (pause == mListenPaused) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenKey;
    if (::epoll_ctl(mEpollFd.get(), pause ? EPOLL_CTL_DEL : EPOLL_CTL_ADD, mListenFd.get(), &event) == 0)
        mListenPaused = pause;
}

void Server::readFrom(ClientId id, Peer& peer) {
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
        // A short read drained the socket; level-triggered epoll wakes us
        // again if more arrives, so skip the read that would say EAGAIN.
        if (static_cast<size_t>(n) < sizeof chunk) return framed;
    }
    return framed;
}

void Server::send(ClientId client, std::vector<uint8_t> frame) { send(client, std::move(frame), UniqueFd()); }

void Server::send(ClientId client, std::vector<uint8_t> frame, UniqueFd fd) {
    const auto found = mPeers.find(client);
    if (found == mPeers.end() || found->second.dead) return;
    queue(client, found->second.out, std::move(frame), std::move(fd));
}

void Server::queue(ClientId client, OutQueue& out, std::vector<uint8_t> frame, UniqueFd fd) {
    // Both of a client's queues count against its one unread budget.
    const std::optional<ClientId> drop = mBudget.add(client, frame.size());
    out.push(std::move(frame), std::move(fd));
    if (drop) markDead(*drop);
    if (drop != client) mDirty.push_back(client);
}

UniqueFd Server::openIntake(ClientId client) {
    const auto found = mPeers.find(client);
    if (found == mPeers.end() || found->second.dead || found->second.intake.valid()) return UniqueFd();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return UniqueFd();
    UniqueFd ours(ends[0]), theirs(ends[1]);
    if (::fcntl(ours.get(), F_SETFL, O_NONBLOCK) != 0) return UniqueFd();
    found->second.intake = std::move(ours);
    return theirs;
}

void Server::sendToIntake(ClientId client, std::vector<uint8_t> frame, UniqueFd fd) {
    const auto found = mPeers.find(client);
    if (found == mPeers.end() || found->second.dead) return;
    Peer& peer = found->second;
    queue(client, peer.intake.valid() ? peer.intakeOut : peer.out, std::move(frame), std::move(fd));
}

size_t Server::intakeBacklog(ClientId client) const {
    const auto found = mPeers.find(client);
    return found == mPeers.end() ? 0 : found->second.intakeOut.pending();
}

void Server::dropIntake(ClientId client) {
    const auto found = mPeers.find(client);
    if (found == mPeers.end() || !found->second.intake.valid()) return;
    Peer& peer = found->second;
    // The ends that waited there close with the queue, so their callers
    // read end-of-file and go through us.
    if (peer.intakeWantsWrite) (void)::epoll_ctl(mEpollFd.get(), EPOLL_CTL_DEL, peer.intake.get(), nullptr);
    mBudget.consume(client, peer.intakeOut.pending());
    peer.intakeOut.clear();
    peer.intake.reset();
    peer.intakeWantsWrite = false;
}

void Server::writeIntake(ClientId id, Peer& peer) {
    if (!peer.intake.valid()) return;
    size_t written = 0;
    const int status = peer.intakeOut.writeTo(peer.intake.get(), &written);
    mBudget.consume(id, written);
    if (status != 0) {
        // Its pool has stopped.
        dropIntake(id);
        return;
    }
    const bool wants = !peer.intakeOut.empty();
    if (wants == peer.intakeWantsWrite) return;
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.u64 = kIntakeKeys + id;
    if (::epoll_ctl(mEpollFd.get(), wants ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, peer.intake.get(), &event) == 0)
        peer.intakeWantsWrite = wants;
}

void Server::writeTo(ClientId id, Peer& peer) {
    writeIntake(id, peer);
    size_t written = 0;
    const int status = peer.out.writeTo(peer.fd.get(), &written);
    mBudget.consume(id, written);
    if (status != 0) {
        markDead(id);
        return;
    }
    updateInterest(id, peer);
}

void Server::updateInterest(ClientId id, Peer& peer) {
    const bool wants = !peer.out.empty();
    if (wants == peer.wantsWrite) return;
    epoll_event event{};
    event.events = EPOLLIN | (wants ? EPOLLOUT : 0u);
    event.data.u64 = id;
    if (::epoll_ctl(mEpollFd.get(), EPOLL_CTL_MOD, peer.fd.get(), &event) == 0) peer.wantsWrite = wants;
}

void Server::markDead(ClientId id) {
    const auto found = mPeers.find(id);
    if (found == mPeers.end() || found->second.dead) return;
    found->second.dead = true;
    // What it has not read is let go at once, so the budget is there for
    // the others while this batch is still being handled.
    found->second.out.clear();
    found->second.intakeOut.clear();
    mBudget.forget(id);
    mPartial.forget(id);
    mDying.push_back(id);
}

void Server::reap() {
    std::vector<ClientId> dying;
    dying.swap(mDying);
    for (const ClientId id : dying) {
        // Closing the socket also takes it out of the epoll set.
        if (mPeers.erase(id) == 0) continue;
        pauseListening(false);
        // May queue returns for others (dead replies, death notices).
        mDriver.onDisconnect(id);
    }
}

}  // namespace binq::driver
