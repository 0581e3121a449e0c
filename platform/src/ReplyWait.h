// How a caller waits for a reply: for a short while it looks at its sockets
// without sleeping, and only then sleeps in poll.
//
// A service that answers from memory replies within a few tens of
// microseconds, and on a virtual machine the largest part of that is waking
// a caller that went to sleep. Looking without sleeping saves that wake-up,
// but it spends a CPU: it pays only while another CPU can run the peer
// meanwhile and the peer has lately been replying that fast. Each thread
// keeps an average of how long its recent replies took and spins only while
// that average is within the limit.
#pragma once

#include <poll.h>

#include <chrono>

namespace binq {

class SpinPolicy {
public:
    // About two plain socket round trips on a loaded virtual machine: the
    // time a lookup takes through the driver.
    static constexpr std::chrono::nanoseconds kLimit = std::chrono::microseconds(50);

    explicit SpinPolicy(bool manyCpus) : mManyCpus(manyCpus) {}

    bool worthSpinning() const { return mManyCpus && mAverage <= kLimit; }
    void learn(std::chrono::nanoseconds waited);

    // The calling thread's policy, for a process that may run on more than
    // one CPU or not.
    static SpinPolicy& forThisThread();

private:
    bool mManyCpus;
    std::chrono::nanoseconds mAverage{0};
};

// Polls fds without sleeping until one is ready (true, with revents set) or
// until is past.
bool spinUntil(pollfd* fds, nfds_t count, std::chrono::steady_clock::time_point until);

// One wait for one reply, from the moment the call went out to when the
// reply is in hand. An inert wait neither spins nor learns.
class ReplyWait {
public:
    explicit ReplyWait(bool forReply = true);
    ~ReplyWait();
    ReplyWait(const ReplyWait&) = delete;
    ReplyWait& operator=(const ReplyWait&) = delete;

    // Polls fds without sleeping until one is ready (true, with revents set)
    // or the spin limit, counted from the start of this wait, is spent.
    bool spin(pollfd* fds, nfds_t count);

private:
    SpinPolicy* mPolicy;
    bool mSpinning;
    std::chrono::steady_clock::time_point mStart;
};

}  // namespace binq
