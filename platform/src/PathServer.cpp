#include "PathServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <tuple>

#include "Connection.h"
#include "base/StopSignals.h"
#include "wire/Records.h"

namespace binq {

using namespace protocol;

namespace {

// Paths are keyed by the caller's id, which the driver never makes this large.
constexpr uint64_t kWakeKey = UINT64_MAX;
constexpr uint64_t kWorkKey = UINT64_MAX - 1;
// How long an answer may wait for a caller that does not read it before the
// path is closed: the thread is needed for others.
constexpr int kAnswerTimeoutMs = 5000;

thread_local bool tOnPool = false;

// Writes all of bytes to a non-blocking socket, waiting for room at most
// kAnswerTimeoutMs at a time.
bool sendAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes = bytes.subspan(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, kAnswerTimeoutMs);
        if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
    }
    return true;
}

bool sendCode(int fd, uint32_t code) {
    wire::FrameBuilder frame;
    frame.writer().put(code).put(uint32_t{0});
    return sendAll(fd, frame.finish());
}

}  // namespace

bool PathServer::onPoolThread() { return tOnPool; }

int PathServer::start(size_t threads) {
    mEpoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    mWake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    mWork.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!mEpoll.valid() || !mWake.valid() || !mWork.valid()) return -errno;
    // The stop is level-triggered, so it reaches every thread. Each post is
    // an edge that wakes one thread, not all of them; the queue, not the
    // counter, says what is left, and the counter is never read.
    for (const auto& [fd, key, mode] :
         {std::tuple{mWake.get(), kWakeKey, 0u}, std::tuple{mWork.get(), kWorkKey, 0u + EPOLLET}}) {
        epoll_event event{};
        event.events = EPOLLIN | mode;
        event.data.u64 = key;
        if (::epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) return -errno;
    }
    // Threads inherit the mask: SIGTERM and SIGINT stay with whoever waits
    // for them (the serving loop's stop descriptor), never ending the process
    // by default on a pool thread.
    const sigset_t stopSignals = stopSignalSet();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    for (size_t i = 0; i < threads; ++i) mThreads.emplace_back([this] { run(); });
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return 0;
}

void PathServer::stop() {
    // Calls not yet taken are dropped with their buffers, outside the lock;
    // their callers learn of it when this process ends.
    std::deque<std::unique_ptr<IncomingCall>> posted;
    {
        std::lock_guard<std::mutex> hold(mLock);
        mStopped = true;
        for (const auto& [caller, path] : mPaths) ::epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, path->socket.get(), nullptr);
        mPaths.clear();
        posted.swap(mPosted);
    }
    if (mWake.valid()) (void)!::eventfd_write(mWake.get(), 1);
    for (std::thread& thread : mThreads) {
        // A pool thread that ends the process stops the pool on its way out:
        // it cannot wait for itself.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    mThreads.clear();
}

void PathServer::open(const PathRecord& record, UniqueFd socket) {
    std::lock_guard<std::mutex> hold(mLock);
    if (mStopped || !socket.valid() || ::fcntl(socket.get(), F_SETFL, O_NONBLOCK) != 0) return;
    auto path = std::make_shared<Path>(record.path, std::move(socket), CallerInfo{record.peerPid, record.peerEuid},
                                       wire::SipKey{record.key[0], record.key[1]});
    if (const auto old = mPaths.find(record.path); old != mPaths.end())
        ::epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, old->second->socket.get(), nullptr);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = record.path;
    if (::epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, path->socket.get(), &event) != 0) return;
    mPaths[record.path] = std::move(path);
}

bool PathServer::post(std::unique_ptr<IncomingCall>& call) {
    std::lock_guard<std::mutex> hold(mLock);
    // A thread is told before the call is queued, so a call is either
    // queued with a thread on its way or left with the caller; the thread
    // told waits for the lock, and so for the call.
    if (mStopped || ::eventfd_write(mWork.get(), 1) != 0) return false;
    mPosted.push_back(std::move(call));
    return true;
}

void PathServer::answerPosted() {
    std::unique_ptr<IncomingCall> call;
    bool more = false;
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (mPosted.empty()) return;  // another thread took it
        call = std::move(mPosted.front());
        mPosted.pop_front();
        more = !mPosted.empty();
    }
    // Posts close together may have woken one thread between them: it
    // passes the rest on before it is busy.
    if (more) (void)!::eventfd_write(mWork.get(), 1);
    mConnection.answerIncoming(*call);
}

void PathServer::grant(const PathRecord& record) {
    std::lock_guard<std::mutex> hold(mLock);
    if (const auto found = mPaths.find(record.path); found != mPaths.end())
        found->second->grants.grant(record.handle, record.node);
}

void PathServer::revoke(const PathRecord& record) {
    std::unique_lock<std::mutex> hold(mLock);
    const auto found = mPaths.find(record.path);
    if (found == mPaths.end() || found->second->grants.revoke(record.handle)) return;
    // Revoked numbers past the cap: the caller starts again on a new path.
    hold.unlock();
    close(record.path);
}

void PathServer::close(uint64_t caller) {
    std::lock_guard<std::mutex> hold(mLock);
    const auto found = mPaths.find(caller);
    if (found == mPaths.end()) return;
    ::epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, found->second->socket.get(), nullptr);
    mPaths.erase(found);
}

void PathServer::serveOwned(Path& path) {
    // Another thread serving it reads again for us: what woke us arrived
    // after its last read began, or was in it.
    if (path.arrivals.fetch_add(1) != 0) return;
    bool open = true;
    do {
        open = serveReadable(path);
    } while (open && path.arrivals.fetch_sub(1) != 1);
    if (!open) close(path.caller);
}

void PathServer::run() {
    tOnPool = true;
    for (;;) {
        epoll_event event{};
        const int n = ::epoll_wait(mEpoll.get(), &event, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || event.data.u64 == kWakeKey) return;
        if (event.data.u64 == kWorkKey) {
            answerPosted();
            continue;
        }
        std::shared_ptr<Path> path;
        {
            std::lock_guard<std::mutex> hold(mLock);
            if (const auto found = mPaths.find(event.data.u64); found != mPaths.end()) path = found->second;
        }
        if (path != nullptr) serveOwned(*path);
    }
}

bool PathServer::serveReadable(Path& path) {
    thread_local std::vector<uint8_t> chunk(wire::kReadChunk);
    for (;;) {
        const ssize_t n = ::recv(path.socket.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n == 0) return false;  // the caller has gone
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        path.in.append(std::span<const uint8_t>(chunk).first(static_cast<size_t>(n)));
        if (static_cast<size_t>(n) < chunk.size()) break;
    }
    for (;;) {
        std::span<const uint8_t> body;
        switch (path.in.next(&body)) {
        case wire::FrameSplitter::Next::kFrame:
            if (!serveCall(path, body)) return false;
            break;
        case wire::FrameSplitter::Next::kNeedMore: return true;
        case wire::FrameSplitter::Next::kTooLarge: return false;
        }
    }
}

bool PathServer::serveCall(Path& path, std::span<const uint8_t> body) {
    PathCall call;
    uint64_t local = 0;
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (!path.grants.takeCall(body, &call)) return false;
        local = path.grants.find(call.transaction.record.target);
    }
    // Not granted: whatever the caller could carry came in front of the
    // call, and the driver's own grants it sent before the caller learnt
    // the handle, so the caller tries through the driver at once.
    const wire::TransactionView& view = call.transaction;
    const sp<IBinder> target = local == 0 ? nullptr : mConnection.findLocal(local);
    if (target == nullptr || target->localBinder() == nullptr) return sendCode(path.socket.get(), kRetPathRetry);
    Parcel reply;
    status_t status = kOk;
    {
        Parcel data;
        data.adoptReceived(std::vector<uint8_t>(view.data.begin(), view.data.end()), {}, {}, nullptr);
        // The identity is the driver's word for whoever holds the other end;
        // the flags are the caller's own, as through the driver.
        status = target->localBinder()->dispatch(view.record.code, data, &reply, view.record.flags, path.identity);
    }
    return answer(path, call, status, &reply);
}

bool PathServer::answer(Path& path, const PathCall& call, status_t status, Parcel* reply) {
    const uint32_t code = call.transaction.record.code;
    if (status != kOk) reply->reset();
    if (reply->dataSize() > kMaxDataSize || reply->objectOffsets().size() > kMaxObjects) {
        reply->reset();
        status = kTooLarge;
    }
    bool sent = true;
    if (!reply->objectOffsets().empty()) {
        // Only the driver may turn object records into the caller's terms;
        // the caller watches the driver as well as the path, and the ticket
        // shows the driver that the caller made this call.
        (void)mConnection.sendPathReply(path.caller, call.ticket, code, status, *reply);
    } else {
        TransactionRecord record{};
        record.code = code;
        record.status = status;
        wire::FrameBuilder frame;
        auto out = frame.writer();
        wire::putTransaction(out, kRetReply, record, std::span<const uint8_t>(reply->data(), reply->dataSize()), {});
        sent = sendAll(path.socket.get(), frame.finish());
    }
    // Whatever the call queued for the driver (released references, death
    // requests) goes now, after the caller has its answer.
    mConnection.flushQueued();
    return sent;
}

}  // namespace binq
