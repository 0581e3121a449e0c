// The server's output: the returns queued for each client and its intake,
// what they are charged to, and their writing.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include "driver/Server.h"

namespace binq::driver {

void Server::send(ClientId client, std::vector<uint8_t> frame) { send(client, std::move(frame), UniqueFd()); }

void Server::send(ClientId client, std::vector<uint8_t> frame, UniqueFd fd) {
    const auto found = mPeers.find(client);
    if (found == mPeers.end() || found->second.dead) return;
    queue(client, found->second.out, std::move(frame), std::move(fd));
}

void Server::sendCall(ClientId client, ClientId sender, std::vector<uint8_t> frame) {
    const auto found = mPeers.find(client);
    if (found == mPeers.end() || found->second.dead) return;
    queue(client, found->second.out, std::move(frame), UniqueFd(), sender);
}

bool Server::hold(ClientId client, size_t bytes) {
    // Past its own cap the client is the one not reading its answers, held
    // or not: it goes, as it would for a return sent to it. Past a cap it
    // shares, it may be innocent, and only the call fails.
    if (mUnread.pastOwnCap(client, bytes)) {
        markDead(client);
        return false;
    }
    if (!mUnread.fits(client, bytes)) return false;
    // It fits, so no one is to be dropped for it.
    (void)mUnread.add(client, bytes);
    return true;
}

void Server::release(ClientId client, size_t bytes) { mUnread.consume(client, bytes); }

// Kept for a receiver that has yet to claim it, as a call waits for one that
// has yet to read it: the sender pays, and is slowed past its caps.
void Server::chargeSender(ClientId sender, size_t bytes) { (void)mCalls.add(sender, bytes); }

void Server::refundSender(ClientId sender, size_t bytes) { mCalls.consume(sender, bytes); }

void Server::queue(ClientId client, OutQueue& out, std::vector<uint8_t> frame, UniqueFd fd, ClientId payer) {
    // A call is its sender's to pay for until it is read: a receiver that
    // reads is never dropped for what others sent it, and a sender past
    // its caps is read no further until its calls drain (see pauseIfOver).
    // Everything else is the reader's, on both of its queues.
    const size_t size = frame.size();
    out.push(std::move(frame), std::move(fd), payer);
    mDirty.push_back(client);
    if (payer != OutQueue::kReader) {
        (void)mCalls.add(payer, size);
        return;
    }
    if (const std::optional<ClientId> drop = mUnread.add(client, size)) markDead(*drop);
}

OutQueue::Paid Server::paidFor(ClientId client) {
    return [this, client](ClientId payer, size_t bytes) {
        if (payer == OutQueue::kReader) mUnread.consume(client, bytes);
        else mCalls.consume(payer, bytes);
    };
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
    peer.intakeOut.clear(paidFor(client));
    peer.intake.reset();
    peer.intakeWantsWrite = false;
}

void Server::writeIntake(ClientId id, Peer& peer) {
    if (!peer.intake.valid()) return;
    if (peer.intakeOut.writeTo(peer.intake.get(), paidFor(id)) != 0) {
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
    if (peer.out.writeTo(peer.fd.get(), paidFor(id)) != 0) {
        markDead(id);
        return;
    }
    updateInterest(id, peer);
}

void Server::updateInterest(ClientId id, Peer& peer) {
    const uint32_t events = (peer.paused ? 0u : EPOLLIN) | (peer.out.empty() ? 0u : EPOLLOUT);
    if (events == peer.events) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    if (::epoll_ctl(mEpollFd.get(), EPOLL_CTL_MOD, peer.fd.get(), &event) == 0) peer.events = events;
}

}  // namespace binq::driver
