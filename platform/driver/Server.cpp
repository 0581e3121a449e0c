/*
 * Runs the driver's single-threaded event loop over one epoll set. The set holds the listening
 * socket, a signalfd for SIGTERM and SIGINT, and one entry per accepted client keyed by its
 * ClientId. listen must succeed before run. Each wakeup accepts clients, parses length-prefixed
 * frames into Driver::onFrame, and flushes output. send, the Driver's Sink callback, only queues a
 * frame and marks the client dirty. Failing clients are first marked dead, then closed, erased and
 * reported in reap, so Peer entries stay in mPeers for the whole batch.
 */
#include "platform/driver/Server.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/internal/DriverSocket.h"

namespace binq::driver {

namespace {
// Client ids start at 1 from mNextId, so these keys never match a peer's epoll key.
constexpr uint64_t kListenKey = 0;
constexpr uint64_t kSignalKey = UINT64_MAX;
// Read budget per client per wakeup, so a busy client cannot starve others.
constexpr size_t kReadBudget = 1024 * 1024;
}  // namespace

// Closes every descriptor without telling the Driver of any disconnect.
Server::~Server() {
    for (auto& [id, peer] : mPeers) ::close(peer.fd);
    if (mSignalFd >= 0) ::close(mSignalFd);
    if (mEpollFd >= 0) ::close(mEpollFd);
    if (mListenFd >= 0) ::close(mListenFd);
}

int Server::listen() {
    mListenFd = listenAsDriver();
    if (mListenFd < 0) return -errno;
    mEpollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (mEpollFd < 0) return -errno;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenKey;
    if (::epoll_ctl(mEpollFd, EPOLL_CTL_ADD, mListenFd, &event) != 0) return -errno;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // The signals must be blocked before signalfd takes them, or their default action would end
    // the process instead of waking epoll.
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return -errno;
    mSignalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (mSignalFd < 0) return -errno;
    // Reuses event, still set to EPOLLIN, with the signal key.
    event.data.u64 = kSignalKey;
    if (::epoll_ctl(mEpollFd, EPOLL_CTL_ADD, mSignalFd, &event) != 0) return -errno;
    return 0;
}

int Server::run() {
    epoll_event events[64];
    for (;;) {
        const int n = ::epoll_wait(mEpollFd, events, 64, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t key = events[i].data.u64;
            // Returns at once, leaving the rest of this batch and any pending writes unhandled.
            if (key == kSignalKey) return 0;
            if (key == kListenKey) {
                accept();
                continue;
            }
            const auto found = mPeers.find(key);
            // An earlier event in the same batch may already have marked this peer dead.
            if (found == mPeers.end() || found->second.dead) continue;
            // Hang-ups and errors go through readFrom, whose read then fails or returns 0 and
            // marks the peer dead.
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readFrom(key, found->second);
            if (!found->second.dead && (events[i].events & EPOLLOUT)) writeTo(key, found->second);
        }
        // Returns produced while handling this batch go out now, then the
        // processes that died or misbehaved are torn down.
        while (!mDirty.empty() || !mDying.empty()) {
            // Loops because onDisconnect in reap may queue frames for other clients, refilling
            // mDirty; it ends once neither list has anything left.
            std::vector<ClientId> dirty;
            dirty.swap(mDirty);
            for (const ClientId id : dirty) {
                const auto found = mPeers.find(id);
                if (found != mPeers.end() && !found->second.dead) writeTo(id, found->second);
            }
            reap();
        }
    }
}

void Server::accept() {
    for (;;) {
        const int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;  // EAGAIN, or a transient failure: try on the next wakeup
        ucred credentials{};
        socklen_t length = sizeof credentials;
        // A client whose credentials cannot be read is closed and never reaches the Driver.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
            ::close(fd);
            continue;
        }
        const ClientId id = mNextId++;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = id;
        if (::epoll_ctl(mEpollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
            ::close(fd);
            continue;
        }
        // wantsWrite starts false, matching the EPOLLIN-only registration above.
        mPeers.emplace(id, Peer{fd, {}, {}, 0, 0, false, false});
        // Credentials come from the kernel as of connect(), never from the
        // client's own say-so.
        mDriver.onConnect(id, credentials.pid, credentials.uid);
    }
}

void Server::readFrom(ClientId id, Peer& peer) {
    size_t budget = kReadBudget;
    uint8_t chunk[64 * 1024];
    while (budget > 0 && !peer.dead) {
        const ssize_t n = ::read(peer.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            markDead(id);
            return;
        }
        // Sixteen full 64 KiB reads use the 1 MiB budget; what remains is read on a later
        // level-triggered wakeup.
        budget -= std::min(budget, static_cast<size_t>(n));
        peer.in.insert(peer.in.end(), chunk, chunk + n);
        size_t pos = 0;
        for (;;) {
            uint32_t size;
            // Each frame is a 4-byte host-order length and then that many bytes.
            if (peer.in.size() - pos < sizeof size) break;
            std::memcpy(&size, peer.in.data() + pos, sizeof size);
            if (size > protocol::kMaxFrameSize) {
                markDead(id);
                return;
            }
            // With 10 bytes buffered and a length of 8, 10 - 0 - 4 = 6 < 8, so the loop waits for
            // more data.
            if (peer.in.size() - pos - sizeof size < size) break;
            const std::span<const uint8_t> frame(peer.in.data() + pos + sizeof size, size);
            pos += sizeof size + size;
            // frame points into peer.in and is invalid once the erase below runs.
            if (!mDriver.onFrame(id, frame)) {
                markDead(id);
                return;
            }
        }
        // Drops all consumed frames in one erase per read rather than one per frame.
        peer.in.erase(peer.in.begin(), peer.in.begin() + static_cast<ptrdiff_t>(pos));
        // A short read drained the socket; level-triggered epoll wakes us
        // again if more arrives, so skip the read that would say EAGAIN.
        if (static_cast<size_t>(n) < sizeof chunk) return;
    }
}

void Server::send(ClientId client, std::vector<uint8_t> frame) {
    const auto found = mPeers.find(client);
    if (found == mPeers.end() || found->second.dead) return;
    Peer& peer = found->second;
    // Prefixes the same 4-byte length layout that readFrom parses.
    const uint32_t size = static_cast<uint32_t>(frame.size());
    std::vector<uint8_t> framed(sizeof size + frame.size());
    std::memcpy(framed.data(), &size, sizeof size);
    if (!frame.empty()) std::memcpy(framed.data() + sizeof size, frame.data(), frame.size());
    peer.queued += framed.size();
    peer.out.push_back(std::move(framed));
    // queued counts prefixes too; the peer is marked dead, so its output is never written and reap
    // drops it.
    if (peer.queued > kMaxQueuedBytes) {
        markDead(client);
        return;
    }
    // mDirty may hold an id more than once; a second writeTo finds out empty and only updates
    // interest.
    mDirty.push_back(client);
}

void Server::writeTo(ClientId id, Peer& peer) {
    while (!peer.out.empty()) {
        iovec parts[16];
        int count = 0;
        // outOffset applies only to the first buffer; later ones start at 0.
        size_t skip = peer.outOffset;
        for (auto it = peer.out.begin(); it != peer.out.end() && count < 16; ++it, ++count) {
            parts[count].iov_base = it->data() + skip;
            parts[count].iov_len = it->size() - skip;
            skip = 0;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error here instead of a SIGPIPE.
        const ssize_t n = ::sendmsg(peer.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) {
            markDead(id);
            return;
        }
        size_t done = static_cast<size_t>(n);
        peer.queued -= done;
        // With buffers of 100 and 50 bytes, outOffset 30 and n = 90: the first has 70 left and is
        // popped, leaving 20; 20 < 50, so outOffset becomes 20.
        while (done > 0) {
            const size_t left = peer.out.front().size() - peer.outOffset;
            if (done < left) {
                peer.outOffset += done;
                break;
            }
            done -= left;
            peer.out.pop_front();
            peer.outOffset = 0;
        }
    }
    // Adds EPOLLOUT when EAGAIN left data queued, and drops it once out is empty.
    updateInterest(id, peer);
}

void Server::updateInterest(ClientId id, Peer& peer) {
    const bool wants = !peer.out.empty();
    if (wants == peer.wantsWrite) return;
    epoll_event event{};
    event.events = EPOLLIN | (wants ? EPOLLOUT : 0u);
    event.data.u64 = id;
    // wantsWrite changes only when the modify succeeds, so a failed one is retried on the next
    // call.
    if (::epoll_ctl(mEpollFd, EPOLL_CTL_MOD, peer.fd, &event) == 0) peer.wantsWrite = wants;
}

void Server::markDead(ClientId id) {
    const auto found = mPeers.find(id);
    // Ignoring repeat calls keeps each id in mDying at most once.
    if (found == mPeers.end() || found->second.dead) return;
    found->second.dead = true;
    mDying.push_back(id);
}

void Server::reap() {
    std::vector<ClientId> dying;
    dying.swap(mDying);
    for (const ClientId id : dying) {
        const auto found = mPeers.find(id);
        if (found == mPeers.end()) continue;
        ::close(found->second.fd);  // also removes it from the epoll set
        // Erasing before onDisconnect makes any send to this id a no-op.
        mPeers.erase(found);
        // May queue returns for others (dead replies, death notices).
        mDriver.onDisconnect(id);
    }
}

}  // namespace binq::driver
