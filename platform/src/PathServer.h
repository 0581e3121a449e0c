// The serving side of direct paths: a pool of threads that answers calls
// arriving on the paths the driver made to this process, and the two-way
// calls that reach the serving loop through the driver.
//
// Threads. The driver's reader (the serving loop's thread, or whichever
// thread reads the driver) posts calls, hands over the intake, and opens
// paths and applies the driver's grants until there is one; it never reads
// or writes a path. Once the driver has given us an intake, it sends those
// notices there instead, and a pool thread reads them: the one that takes
// a new path's end lets the intake go, then serves the caller's first call
// if it is already there. So the serving loop does not wake for it, and a
// first call that takes long holds up no notice behind it.
// The pool's threads wait on one epoll set that holds every path, the
// intake, the posted-work signal, the stop signal and the deadline timer;
// each path, and the intake, wakes one thread per event (edge-triggered).
// The thread that raises a path's (or the intake's) arrivals from 0 owns
// it until it has done all that the events asked; a thread woken meanwhile
// only tells the owner to look again. So one caller's calls are served in
// order, one at a time, while calls from different callers run at once on
// different threads, and no call costs a re-arm. A thread woken by the
// timer closes the paths whose deadline has passed, owned or not: a close
// only unlinks the path and shuts its socket, which makes its owner's next
// read or write fail. What an owner does with its path, and the deadlines,
// are in PathServerRounds.cpp.
//
// Nothing holds a thread but a call in progress: a path is read and written
// without blocking. An answer the caller's socket cannot take at once waits
// on the path, which then also waits for room (EPOLLOUT) and reads and
// serves nothing more until the answer is out, so each path keeps at most
// one answer; if it is not out 5 s after it was queued, the path is closed.
// A frame begun and not finished within 5 s closes its path too, and all
// paths together hold at most kMaxHeldInput bytes of input: past it, the
// path holding most is closed.
//
// Locks: mLock guards the fields marked so; it is never held across a
// dispatch, a call out or a write to a path, and no other lock is taken
// under it. A path's fields say who may touch them.
#pragma once

#include <pthread.h>
#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "PathGrants.h"
#include "ReplyWait.h"
#include "base/Mutex.h"
#include "base/UniqueFd.h"
#include "platform/LocalBinder.h"
#include "platform/Parcel.h"
#include "wire/Framing.h"
#include "wire/Protocol.h"

namespace binq {

// A call that came through the driver, waiting for a thread to answer it.
struct IncomingCall {
    protocol::TransactionRecord record{};
    Parcel data;
};

// What the pool asks of the process's driver connection, which owns it. The
// pool knows the connection by this alone: the connection's files include
// the pool's, and never the other way.
class PathServerHost {
public:
    // The local object under a driver id; null when there is none.
    virtual sp<IBinder> findLocal(uint64_t id) = 0;
    // Answers a call that came through the driver, and sends the reply.
    virtual void answerIncoming(IncomingCall& call) = 0;
    // A path call's reply that carries object records, through the driver.
    virtual status_t sendPathReply(uint64_t caller, const protocol::PathTicket& ticket, uint32_t code,
                                   status_t status, const Parcel& reply) = 0;
    // Sends the commands queued so far.
    virtual void flushQueued() = 0;

protected:
    ~PathServerHost() = default;
};

class PathServer {
public:
    // Input that all paths together may hold in frames not yet served:
    // sixteen calls of the largest size on their way at once.
    static constexpr size_t kMaxHeldInput = 16 * 1024 * 1024;
    // How long an answer may wait for its caller to read it, and a frame
    // for its caller to finish it, before the path is closed.
    static constexpr int64_t kPathDeadlineNs = 5'000'000'000;

    explicit PathServer(PathServerHost& connection) : mConnection(connection) {}
    ~PathServer() { stop(); }
    PathServer(const PathServer&) = delete;
    PathServer& operator=(const PathServer&) = delete;

    // Starts threads threads. Returns 0 or a negative errno.
    [[nodiscard]] int start(size_t threads);
    // Closes every path, lets idle threads go and waits for calls in
    // progress to be answered. Paths offered later are refused.
    void stop();

    // What the driver says, in the order it says it; from the thread that
    // reads the driver.
    void open(const protocol::PathRecord& record, UniqueFd socket);
    // Where the driver sends path notices from now on.
    void takeIntake(UniqueFd intake);
    void grant(const protocol::PathRecord& record);
    // Hands a call that came through the driver to the pool: takes it and
    // returns true, or leaves it untouched and returns false (the pool has
    // stopped, or no thread could be told), for the caller to answer.
    [[nodiscard]] bool post(std::unique_ptr<IncomingCall>& call);

    // Whether the calling thread is one of a pool's.
    static bool onPoolThread();

private:
    // What a path waits for: its caller's calls; and, while an answer waits
    // to go out, room in its socket too.
    static constexpr uint32_t kWatchCalls = EPOLLIN | EPOLLET;
    static constexpr uint32_t kWatchRoom = EPOLLIN | EPOLLOUT | EPOLLET;
    // What a path's deadline is for, as its owner last set it.
    enum class Timing { kNone, kAnswer, kFrame };

    struct Path {
        Path(uint64_t callerId, UniqueFd end, CallerInfo who, const wire::SipKey& key)
            : caller(callerId), socket(std::move(end)), identity(who), grants(key) {}

        // Set when made, read by any thread.
        const uint64_t caller;
        const UniqueFd socket;
        const CallerInfo identity;

        // The owner's alone (the thread that raised arrivals from 0): the
        // input, the answer waiting to go out, and mirrors of what it last
        // told the fields under mLock.
        wire::FrameSplitter in{protocol::kMaxFrameSize};
        std::vector<uint8_t> out;
        size_t outAt = 0;
        Timing timing = Timing::kNone;
        size_t heldSeen = 0;
        bool callerGone = false;  // its end read end-of-file
        bool closeWhenAnswered = false;  // the answer out is to the caller's last call

        // Guarded by the server's mLock, which the analysis cannot name
        // from here.
        PathGrants grants;
        int64_t deadline = 0;  // CLOCK_MONOTONIC ns; 0 for none
        size_t held = 0;       // counted in mHeldInput
        bool closed = false;

        // Events not yet looked at; whoever raises it from 0 owns the path.
        std::atomic<unsigned> arrivals{0};
    };
    using Closed = std::vector<std::shared_ptr<Path>>;

    void run();
    // Makes a path for a new end and lists it, not yet watched; null when
    // the pool has stopped or the end is no good.
    std::shared_ptr<Path> admit(const protocol::PathRecord& record, UniqueFd socket);
    // Puts a listed path in the epoll set, unless it has been closed.
    void watch(Path& path);
    // Reads the intake until it is drained, as long as this thread owns it,
    // then serves the newest path's first call.
    void serveIntake();
    // Applies what the intake holds; the newest path it opened is left to
    // the caller, unwatched, and any before it are watched.
    void readIntake(int intake, std::shared_ptr<Path>* newest);
    // Serves a new path's first call if it is there, then watches it.
    void serveFirst(Path& path);
    // Answers one call posted by the driver's reader, if one is left.
    void answerPosted();
    // Closes the paths whose deadline has passed and sets the timer for
    // the next.
    void expire();
    // Does what path's events asked for as long as this thread owns it.
    void serveOwned(Path& path);
    // Writes what waits, then reads and serves calls until the socket is
    // drained or an answer waits; false when the path is to be closed.
    bool serveRound(Path& path);
    bool serveCall(Path& path, std::span<const uint8_t> body);
    bool answer(Path& path, const PathCall& call, status_t status, Parcel* reply);
    // Writes what the socket takes of frame now and queues the rest.
    bool sendAnswer(Path& path, std::vector<uint8_t> frame);
    // Writes what the socket takes of the answer waiting.
    bool flushAnswer(Path& path);
    bool watchForRoom(Path& path, bool watch);
    // Counts path's input against kMaxHeldInput; false when path itself is
    // to be closed for it.
    bool countInput(Path& path);
    // Gives path the deadline its state calls for.
    void setTiming(Path& path, Timing timing);
    // callerGone: the caller has let go of the path, which then needs no
    // shutdown, nor taking out of the epoll set, as its closing does that.
    void close(Path& path, bool callerGone = false);
    // Unlinks path and, unless its caller has gone, shuts its socket; the
    // last reference, moved to closed, is let go of outside the lock.
    void closeLocked(Path& path, Closed* closed, bool callerGone = false) REQUIRES(mLock);
    void armLocked(int64_t when) REQUIRES(mLock);

    PathServerHost& mConnection;
    // Made by start() before any thread runs, and only used after; made in
    // this order, released in reverse: threads stop before the descriptors
    // they wait on close.
    UniqueFd mEpoll;
    UniqueFd mWake;
    UniqueFd mWork;   // signalled once per posted call
    UniqueFd mTimer;  // armed at the earliest deadline, or not at all
    // The intake's reader belongs to the thread that raised mIntakeArrivals
    // from 0, as a path's input does to its owner.
    wire::FrameReader mIntakeReader{protocol::kMaxFrameSize};
    std::atomic<unsigned> mIntakeArrivals{0};
    Mutex mLock;
    UniqueFd mIntake GUARDED_BY(mLock);  // set once
    std::unordered_map<uint64_t, std::shared_ptr<Path>> mPaths GUARDED_BY(mLock);
    std::deque<std::unique_ptr<IncomingCall>> mPosted GUARDED_BY(mLock);
    size_t mHeldInput GUARDED_BY(mLock) = 0;
    int64_t mArmedAt GUARDED_BY(mLock) = 0;  // when mTimer fires; 0 when disarmed
    bool mStopped GUARDED_BY(mLock) = false;
    // Made by start() and joined by stop(), both on the thread that owns
    // the server.
    std::vector<std::thread> mThreads;
};

}  // namespace binq
