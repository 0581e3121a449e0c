// The serving side of direct paths: a pool of threads that answers calls
// arriving on the paths the driver made to this process, and the two-way
// calls that reach the serving loop through the driver.
//
// Every idle thread waits on one epoll set, where each path wakes one thread
// per arrival (edge-triggered). The thread that finds a path idle owns it
// until it has read and answered all that arrived; a thread woken meanwhile
// only tells the owner to read again. So one caller's calls are served in
// order, one at a time, while calls from different callers, to the same
// object or not, run at once on different threads, and no call costs a
// re-arm. Paths are read without blocking: a caller that sends half a call
// holds no thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "PathGrants.h"
#include "base/UniqueFd.h"
#include "platform/LocalBinder.h"
#include "platform/Parcel.h"
#include "wire/Framing.h"
#include "wire/Protocol.h"

namespace binq {

class Connection;

// A call that came through the driver, waiting for a thread to answer it.
struct IncomingCall {
    protocol::TransactionRecord record{};
    Parcel data;
};

class PathServer {
public:
    explicit PathServer(Connection& connection) : mConnection(connection) {}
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
    void grant(const protocol::PathRecord& record);
    void revoke(const protocol::PathRecord& record);
    // Hands a call that came through the driver to the pool: takes it and
    // returns true, or leaves it untouched and returns false (the pool has
    // stopped, or no thread could be told), for the caller to answer.
    [[nodiscard]] bool post(std::unique_ptr<IncomingCall>& call);

    // Whether the calling thread is one of a pool's.
    static bool onPoolThread();

private:
    struct Path {
        Path(uint64_t callerId, UniqueFd end, CallerInfo who, const wire::SipKey& key)
            : caller(callerId), socket(std::move(end)), identity(who), grants(key) {}

        uint64_t caller;
        UniqueFd socket;
        CallerInfo identity;
        wire::FrameSplitter in{protocol::kMaxFrameSize};
        PathGrants grants;
        // Wake-ups not yet served; whoever raises it from 0 owns the path.
        std::atomic<unsigned> arrivals{0};
    };

    void run();
    // Answers one call posted by the driver's reader, if one is left.
    void answerPosted();
    // Reads what has arrived on path and answers each whole call; false
    // when the path is to be closed.
    bool serveReadable(Path& path);
    bool serveCall(Path& path, std::span<const uint8_t> body);
    bool answer(Path& path, const PathCall& call, status_t status, Parcel* reply);
    // Reads and answers what arrives on path for as long as this thread
    // owns it.
    void serveOwned(Path& path);
    void close(uint64_t caller);

    Connection& mConnection;
    // Made in this order, released in reverse: threads stop before the
    // descriptors they wait on close.
    UniqueFd mEpoll;
    UniqueFd mWake;
    UniqueFd mWork;  // signalled once per posted call
    std::mutex mLock;
    std::unordered_map<uint64_t, std::shared_ptr<Path>> mPaths;
    std::deque<std::unique_ptr<IncomingCall>> mPosted;
    std::vector<std::thread> mThreads;
    bool mStopped = false;
};

}  // namespace binq
