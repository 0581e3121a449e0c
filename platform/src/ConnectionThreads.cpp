// The connection's threads: who holds the call slot, who reads the driver,
// who may be asleep on it, and the serving loop that reads for a pool.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "Connection.h"

namespace binq {

using namespace protocol;

bool Connection::othersMayWait() const {
    const std::thread::id me = std::this_thread::get_id();
    return (mServingThread != std::thread::id() && mServingThread != me) ||
           (mCallHolder != std::thread::id() && mCallHolder != me);
}

void Connection::flushIfOthersWait() {
    bool others = false;
    {
        MutexLock state(mStateLock);
        others = othersMayWait();
    }
    if (!others) return;
    MutexLock hold(mLock);
    (void)flushCommands();
}

void Connection::makePathWake() {
    // A path caller that is not the reader sleeps on its path and on this,
    // which the loop signals when it has sorted the reply.
    if (!mPathWake.valid()) mPathWake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
}

void Connection::wakePathCaller() {
    if (!mPathWake.valid()) return;
    const uint64_t one = 1;
    (void)!::write(mPathWake.get(), &one, sizeof one);
}

bool Connection::readsDriver() const {
    const std::thread::id me = std::this_thread::get_id();
    return mServingThread == std::thread::id() ? mCallHolder == me : mServingThread == me;
}

bool Connection::enterCall() {
    const std::thread::id me = std::this_thread::get_id();
    MutexLock state(mStateLock);
    if (mCallHolder == me) {
        ++mCallDepth;
        return true;
    }
    // The serving loop's thread is the reader: it must not sleep while the
    // holder may be waiting for it to read, so it reads until the slot is free.
    while (mCallDepth != 0) {
        if (mServingThread != me) {
            mStateChanged.wait(state);
            continue;
        }
        state.unlock();
        const bool alive = readFrame(false);
        state.lock();
        if (!alive) return false;
    }
    mCallHolder = me;
    ++mCallDepth;
    return true;
}

void Connection::leaveCall() {
    std::deque<Delivery> left;
    {
        MutexLock state(mStateLock);
        if (--mCallDepth != 0) return;
        mCallHolder = std::thread::id();
        // What came after the answer is no one's to wait for: the calls go
        // their ordinary way, the rest is let go of outside the lock.
        left.swap(mMailbox);
        mStateChanged.notifyAll();
    }
    for (Delivery& delivery : left) {
        if (delivery.kind == Delivery::Kind::kIncoming) route(std::move(delivery.call));
    }
}

status_t Connection::startPool(size_t threads) {
    MutexLock pool(mPoolLock);
    if (mPathServer != nullptr || threads == 0) return kOk;
    auto server = std::make_unique<PathServer>(*this);
    if (server->start(threads) != 0) return kNoMemory;
    mPathServer = std::move(server);
    mPool = mPathServer.get();
    {
        // Made before the process says it is ready, as serve() follows.
        MutexLock state(mStateLock);
        makePathWake();
    }
    MutexLock hold(mLock);
    mCommands.put(kCmdServePaths, uint32_t{0});
    return flushCommands();
}

void Connection::stopPool() {
    // Its threads never take mPoolLock, so it is held while they finish.
    MutexLock pool(mPoolLock);
    if (mPathServer != nullptr) mPathServer->stop();
}

status_t Connection::serve(int stopFd, size_t threads) {
    // Without a pool every call is answered here, as before there were any.
    (void)startPool(threads);
    const std::thread::id me = std::this_thread::get_id();
    {
        // The loop takes over reading once no caller is reading for itself.
        MutexLock state(mStateLock);
        while (mCallerReads) mStateChanged.wait(state);
        makePathWake();
        mServingThread = me;
    }
    status_t status = kOk;
    for (;;) {
        {
            MutexLock hold(mLock);
            if (flushCommands() != kOk) {
                status = kDeadObject;
                break;
            }
        }
        if (!mReader.hasFrame() && !waitForDriver(stopFd)) break;
        if (!readFrame(false)) {
            status = kDeadObject;
            break;
        }
    }
    {
        // A pool thread or path caller waiting for an answer reads for
        // itself from here on.
        MutexLock state(mStateLock);
        mServingThread = std::thread::id();
        mStateChanged.notifyAll();
        wakePathCaller();
    }
    // Callers on paths learn at once that no one answers there any more.
    stopPool();
    return status;
}

bool Connection::waitForDriver(int stopFd) {
    pollfd fds[2] = {{mSocket.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return true;  // the read that follows tells what is wrong
        }
        // Driver traffic first: a stop waits for the frame in hand.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return true;
        if ((fds[1].revents & POLLIN) != 0) return false;
    }
}

}  // namespace binq
