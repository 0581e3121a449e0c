#include "PathServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <utility>

#include "DriverReturn.h"
#include "ReplyWait.h"
#include "base/StopSignals.h"

namespace binq {

using namespace protocol;

namespace {

// Paths are keyed by the caller's id, which the driver never makes this large.
constexpr uint64_t kWakeKey = UINT64_MAX;
constexpr uint64_t kWorkKey = UINT64_MAX - 1;
constexpr uint64_t kTimerKey = UINT64_MAX - 2;
constexpr uint64_t kIntakeKey = UINT64_MAX - 3;

thread_local bool tOnPool = false;

}  // namespace

bool PathServer::onPoolThread() { return tOnPool; }

int PathServer::start(size_t threads) {
    mEpoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    mWake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    mWork.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    mTimer.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!mEpoll.valid() || !mWake.valid() || !mWork.valid() || !mTimer.valid()) return -errno;
    // The stop is level-triggered, so it reaches every thread. Each post is
    // an edge that wakes one thread, not all of them; the queue, not the
    // counter, says what is left, and the counter is never read. The timer
    // wakes one thread, which looks at every deadline.
    for (const auto& [fd, key, mode] : {std::tuple{mWake.get(), kWakeKey, 0u},
                                        std::tuple{mWork.get(), kWorkKey, 0u + EPOLLET},
                                        std::tuple{mTimer.get(), kTimerKey, 0u + EPOLLET}}) {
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
    Closed closed;
    {
        MutexLock hold(mLock);
        mStopped = true;
        while (!mPaths.empty()) closeLocked(*mPaths.begin()->second, &closed);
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

std::shared_ptr<PathServer::Path> PathServer::admit(const PathRecord& record, UniqueFd socket) {
    // Every read and write of a path says MSG_DONTWAIT, so its end needs no
    // mode of its own.
    if (!socket.valid()) return nullptr;
    auto path = std::make_shared<Path>(record.path, std::move(socket), CallerInfo{record.peerPid, record.peerEuid},
                                       wire::SipKey{record.key[0], record.key[1]});
    Closed closed;
    MutexLock hold(mLock);
    if (mStopped) return nullptr;
    if (const auto old = mPaths.find(record.path); old != mPaths.end()) closeLocked(*old->second, &closed);
    mPaths[record.path] = path;
    return path;
}

void PathServer::watch(Path& path) {
    Closed closed;
    MutexLock hold(mLock);
    if (path.closed) return;
    epoll_event event{};
    event.events = kWatchCalls;
    event.data.u64 = path.caller;
    // Added with input already there, it is reported at once.
    if (::epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, path.socket.get(), &event) != 0) closeLocked(path, &closed);
}

void PathServer::open(const PathRecord& record, UniqueFd socket) {
    if (const std::shared_ptr<Path> path = admit(record, std::move(socket))) watch(*path);
}

void PathServer::takeIntake(UniqueFd intake) {
    if (!intake.valid() || ::fcntl(intake.get(), F_SETFL, O_NONBLOCK) != 0) return;
    MutexLock hold(mLock);
    if (mStopped || mIntake.valid()) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = kIntakeKey;
    if (::epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, intake.get(), &event) == 0) mIntake = std::move(intake);
}

void PathServer::serveIntake() {
    int intake = -1;
    {
        MutexLock hold(mLock);
        intake = mIntake.get();
    }
    if (intake < 0 || mIntakeArrivals.fetch_add(1) != 0) return;
    // The newest path is served here, once the intake is no longer ours: a
    // first call that takes long then holds this thread alone, and never
    // the notices behind it.
    std::shared_ptr<Path> newest;
    do {
        readIntake(intake, &newest);
    } while (mIntakeArrivals.fetch_sub(1) != 1);
    if (newest != nullptr) serveFirst(*newest);
}

void PathServer::readIntake(int intake, std::shared_ptr<Path>* newest) {
    std::vector<uint8_t> frame;
    // Non-blocking: drained when there is nothing more to read, which a
    // short read already says; what comes later is a new event. The driver
    // closes it only as it goes away; then nothing more comes.
    for (bool more = true; more && mIntakeReader.next(intake, &frame, -1) == 0;) {
        more = !mIntakeReader.drained();
        wire::ByteReader in(frame);
        while (!in.atEnd()) {
            DriverReturn r;
            if (!takeReturn(in, &r)) break;
            if (r.carriesFd()) r.fd = mIntakeReader.takeFd();
            switch (r.kind) {
            case DriverReturn::Kind::kPathOpened:
                if (std::shared_ptr<Path> path = admit(r.path, std::move(r.fd))) {
                    if (*newest != nullptr) watch(**newest);
                    *newest = std::move(path);
                }
                break;
            case DriverReturn::Kind::kGrant: grant(r.path); break;
            default: break;
            }
        }
    }
}

void PathServer::serveFirst(Path& path) {
    // A first call already there is served on this thread; the path is
    // watched only after that, so no other thread wakes for it. Added to
    // the set with input still there, it is reported at once.
    serveOwned(path);
    watch(path);
}

bool PathServer::post(std::unique_ptr<IncomingCall>& call) {
    IncomingCall* const queued = call.get();
    {
        MutexLock hold(mLock);
        if (mStopped) return false;
        mPosted.push_back(std::move(call));
    }
    // A thread is told once the lock is free, so that the one woken does not
    // at once wait for us: on one CPU it runs before we go on.
    if (::eventfd_write(mWork.get(), 1) == 0) return true;
    // No thread will come: the call is the caller's again, unless a thread
    // woken for an earlier post took it.
    MutexLock hold(mLock);
    const auto it =
        std::find_if(mPosted.begin(), mPosted.end(), [queued](const auto& posted) { return posted.get() == queued; });
    if (it == mPosted.end()) return true;
    call = std::move(*it);
    mPosted.erase(it);
    return false;
}

void PathServer::answerPosted() {
    std::unique_ptr<IncomingCall> call;
    bool more = false;
    {
        MutexLock hold(mLock);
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
    MutexLock hold(mLock);
    if (const auto found = mPaths.find(record.path); found != mPaths.end())
        found->second->grants.grant(record.handle, record.node);
}

void PathServer::close(Path& path, bool callerGone) {
    Closed closed;
    MutexLock hold(mLock);
    closeLocked(path, &closed, callerGone);
}

void PathServer::closeLocked(Path& path, Closed* closed, bool callerGone) {
    if (path.closed) return;
    path.closed = true;
    mHeldInput -= path.held;
    path.held = 0;
    path.deadline = 0;
    // A path whose caller has gone has nothing more to report: its end
    // leaves the epoll set as its last reference closes it.
    if (!callerGone) {
        ::epoll_ctl(mEpoll.get(), EPOLL_CTL_DEL, path.socket.get(), nullptr);
        // Its owner, if any, fails its next read or write; the caller reads
        // the end at once, even while a thread still holds the path.
        ::shutdown(path.socket.get(), SHUT_RDWR);
    }
    if (const auto found = mPaths.find(path.caller); found != mPaths.end() && found->second.get() == &path) {
        closed->push_back(std::move(found->second));
        mPaths.erase(found);
    }
}

void PathServer::serveOwned(Path& path) {
    // Another thread serving it looks again for us: what woke us came
    // after its last look began, or was in it.
    if (path.arrivals.fetch_add(1) != 0) return;
    bool open = true;
    do {
        open = serveRound(path);
    } while (open && path.arrivals.fetch_sub(1) != 1);
    if (!open) close(path, path.callerGone);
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
        if (event.data.u64 == kTimerKey) {
            expire();
            continue;
        }
        if (event.data.u64 == kIntakeKey) {
            serveIntake();
            continue;
        }
        std::shared_ptr<Path> path;
        {
            MutexLock hold(mLock);
            if (const auto found = mPaths.find(event.data.u64); found != mPaths.end()) path = found->second;
        }
        if (path != nullptr) serveOwned(*path);
    }
}

}  // namespace binq
