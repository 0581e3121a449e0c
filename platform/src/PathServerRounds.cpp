// What the owner of a path does with it: reads and serves its calls, writes
// their answers as the socket takes them, and keeps the path within its
// budget of input and its deadlines; and the timer that enforces those.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "PathServer.h"
#include "wire/Records.h"

namespace binq {

using namespace protocol;

namespace {

int64_t monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Writes what a non-blocking socket takes of bytes from *at on, without
// waiting; false when the socket failed.
bool sendSome(int fd, std::span<const uint8_t> bytes, size_t* at) {
    while (*at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + *at, bytes.size() - *at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            *at += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    return true;
}

std::vector<uint8_t> codeFrame(uint32_t code) {
    wire::FrameBuilder frame;
    frame.writer().put(code).put(uint32_t{0});
    return frame.finish();
}

}  // namespace

bool PathServer::serveRound(Path& path) {
    // One answer at a time: until it is out, nothing more is read or served.
    if (!path.out.empty() && !flushAnswer(path)) return false;
    if (!path.out.empty()) return true;
    // The caller lets go of the path now that it has its answer.
    if (path.closeWhenAnswered) return false;
    const std::span<uint8_t> chunk(wire::threadReadChunk(), wire::kReadChunk);
    bool tookFrame = false;
    bool drained = false;
    while (path.out.empty()) {
        std::span<const uint8_t> body;
        const wire::FrameSplitter::Next next = path.in.next(&body);
        if (next == wire::FrameSplitter::Next::kTooLarge) return false;
        if (next == wire::FrameSplitter::Next::kFrame) {
            tookFrame = true;
            if (!serveCall(path, body)) return false;
            // Closed once the answer is out, now or when the socket takes it.
            if (path.closeWhenAnswered) return !path.out.empty();
            continue;
        }
        if (drained) break;
        const ssize_t n = ::recv(path.socket.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n == 0) {
            path.callerGone = true;
            return false;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            break;
        }
        path.in.append(std::span<const uint8_t>(chunk).first(static_cast<size_t>(n)));
        // A short read took all there was: what comes later is a new event.
        drained = static_cast<size_t>(n) < chunk.size();
        if (!countInput(path)) return false;
    }
    if (!countInput(path)) return false;
    // An answer waiting has had its deadline since it was queued.
    if (!path.out.empty()) return true;
    if (!path.in.partial()) {
        setTiming(path, Timing::kNone);
    } else if (tookFrame || path.timing != Timing::kFrame) {
        // A frame begun since the last deadline was set gets its own.
        setTiming(path, Timing::kFrame);
    }
    return true;
}

bool PathServer::countInput(Path& path) {
    // What a path keeps between frames is its own, at most a read's worth;
    // what it holds of frames not yet served counts.
    const size_t held = path.in.partial() ? path.in.footprint() : 0;
    if (held == path.heldSeen) return true;
    path.heldSeen = held;
    Closed closed;
    MutexLock hold(mLock);
    if (path.closed) return false;
    mHeldInput = mHeldInput - path.held + held;
    path.held = held;
    if (mHeldInput <= kMaxHeldInput) return true;
    // The largest holder goes: it is where the memory is, and one caller
    // spreading little over many paths needs as many processes.
    Path* largest = &path;
    for (const auto& [caller, other] : mPaths) {
        if (other->held > largest->held) largest = other.get();
    }
    closeLocked(*largest, &closed);
    return largest != &path;
}

bool PathServer::serveCall(Path& path, std::span<const uint8_t> body) {
    PathCall call;
    uint64_t local = 0;
    {
        MutexLock hold(mLock);
        if (path.closed) return false;
        if (!path.grants.takeCall(body, &call)) return false;
        local = path.grants.find(call.transaction.record.target);
    }
    // Not granted: whatever the caller could carry came in front of the
    // call, and the driver's own grants it sent before the caller learnt
    // the handle, so the caller tries through the driver at once.
    const sp<IBinder> target = local == 0 ? nullptr : mConnection.findLocal(local);
    if (target == nullptr || target->localBinder() == nullptr) return sendAnswer(path, codeFrame(kRetPathRetry));
    const TransactionRecord& record = call.transaction.record;
    Parcel reply;
    status_t status = kOk;
    {
        Parcel data;
        const std::span<const uint8_t> bytes = call.transaction.data;
        data.adoptReceived(std::vector<uint8_t>(bytes.begin(), bytes.end()), {}, {}, nullptr);
        // The identity is the driver's word for whoever holds the other end;
        // the flags are the caller's own, as through the driver.
        status = target->localBinder()->dispatch(record.code, data, &reply, record.flags, path.identity);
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
        sent = sendAnswer(path, frame.finish());
        path.closeWhenAnswered = call.last;
    }
    // Whatever the call queued for the driver (released references, death
    // requests) goes now, after the caller has its answer.
    mConnection.flushQueued();
    return sent;
}

bool PathServer::sendAnswer(Path& path, std::vector<uint8_t> frame) {
    size_t at = 0;
    if (!sendSome(path.socket.get(), frame, &at)) return false;
    if (at == frame.size()) return true;
    path.out = std::move(frame);
    path.outAt = at;
    setTiming(path, Timing::kAnswer);
    return watchForRoom(path, true);
}

bool PathServer::flushAnswer(Path& path) {
    if (!sendSome(path.socket.get(), path.out, &path.outAt)) return false;
    if (path.outAt < path.out.size()) return true;
    std::vector<uint8_t>().swap(path.out);
    path.outAt = 0;
    return watchForRoom(path, false);
}

bool PathServer::watchForRoom(Path& path, bool watch) {
    // A path unlinked meanwhile is no longer in the set: this fails, and
    // the owner lets it go.
    epoll_event event{};
    event.events = watch ? kWatchRoom : kWatchCalls;
    event.data.u64 = path.caller;
    return ::epoll_ctl(mEpoll.get(), EPOLL_CTL_MOD, path.socket.get(), &event) == 0;
}

void PathServer::armLocked(int64_t when) {
    itimerspec at{};
    at.it_value.tv_sec = when / 1'000'000'000;
    at.it_value.tv_nsec = when % 1'000'000'000;
    // Disarmed on failure too: a timer that never fires would keep stale
    // paths, so the next deadline set tries again.
    mArmedAt = ::timerfd_settime(mTimer.get(), TFD_TIMER_ABSTIME, &at, nullptr) == 0 ? when : 0;
}

void PathServer::setTiming(Path& path, Timing timing) {
    if (timing == Timing::kNone && path.timing == Timing::kNone) return;
    path.timing = timing;
    const int64_t when = timing == Timing::kNone ? 0 : monotonicNow() + kPathDeadlineNs;
    MutexLock hold(mLock);
    if (path.closed) return;
    path.deadline = when;
    // A cleared deadline leaves the timer as it is: firing early, it finds
    // nothing due and is set for the next.
    if (when != 0 && (mArmedAt == 0 || when < mArmedAt)) armLocked(when);
}

void PathServer::expire() {
    uint64_t fired = 0;
    (void)!::read(mTimer.get(), &fired, sizeof fired);
    Closed closed;
    MutexLock hold(mLock);
    const int64_t now = monotonicNow();
    int64_t next = 0;
    std::vector<Path*> due;
    for (const auto& [caller, path] : mPaths) {
        if (path->deadline == 0) continue;
        if (path->deadline <= now) {
            due.push_back(path.get());
        } else if (next == 0 || path->deadline < next) {
            next = path->deadline;
        }
    }
    for (Path* path : due) closeLocked(*path, &closed);
    if (next != 0) {
        armLocked(next);
    } else {
        itimerspec off{};
        (void)::timerfd_settime(mTimer.get(), 0, &off, nullptr);
        mArmedAt = 0;
    }
}

}  // namespace binq
