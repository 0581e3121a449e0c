// The server's door: the listening socket, and who is let in through it.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

#include "driver/Server.h"
#include "wire/DriverAddress.h"

namespace binq::driver {

int Server::watch(int fd, uint64_t key) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    return ::epoll_ctl(mEpollFd.get(), EPOLL_CTL_ADD, fd, &event) == 0 ? 0 : -errno;
}

UniqueFd Server::openSpare() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

int Server::listen() {
    mSpare = openSpare();
    if (!mSpare.valid()) return -errno;
    mListenFd = wire::listenAsDriver();
    if (!mListenFd.valid()) return -errno;
    mEpollFd.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!mEpollFd.valid()) return -errno;
    if (const int status = mStop.open(); status != 0) return status;
    if (const int status = watch(mListenFd.get(), kListenKey); status != 0) return status;
    return watch(mStop.fd(), kSignalKey);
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
        admit(std::move(fd), credentials);
    }
}

void Server::admit(UniqueFd fd, const ucred& credentials) {
    // Credentials come from the kernel as of connect(), never from the
    // client's own say-so. A uid past its cap is closed on at once: it
    // learns straight away, and holds nothing of ours.
    const bool platformOwn = privileged(credentials.uid);
    if (!mConnections.admit(credentials.uid, platformOwn)) return;
    const ClientId id = mNextId++;
    if (watch(fd.get(), id) != 0) {
        mConnections.leave(credentials.uid, platformOwn);
        return;
    }
    mPeers.emplace(id, Peer(std::move(fd), credentials.uid, platformOwn));
    mUnread.enroll(id, credentials.uid, platformOwn);
    mCalls.enroll(id, credentials.uid, platformOwn);
    mPartial.enroll(id, credentials.uid, platformOwn);
    mDriver.onConnect(id, credentials.pid, credentials.uid);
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

}  // namespace binq::driver
