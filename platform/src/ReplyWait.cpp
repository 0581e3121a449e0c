/*
 * Decides, per thread, whether a caller should poll its sockets without sleeping before it sleeps
 * for a reply. A ReplyWait takes the thread's policy when built, spin() polls until the limit
 * counted from that start, and the destructor feeds the length of the whole wait back into the
 * policy.
 */
#include "ReplyWait.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>

namespace binq {

namespace {

// One slow reply stops the spinning at once; a few fast ones bring it back.
constexpr std::chrono::nanoseconds kLongestLearned = 20 * SpinPolicy::kLimit;
constexpr int kAverageWeight = 8;

bool mayRunOnManyCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

}  // namespace

void SpinPolicy::learn(std::chrono::nanoseconds waited) {
    waited = std::clamp(waited, std::chrono::nanoseconds(0), kLongestLearned);
    // Each wait moves the average an eighth of the way. From 0, one clamped 1 ms wait makes it 125
    // µs, past the 50 µs limit; seven instant replies then bring it back to about 49 µs.
    mAverage += (waited - mAverage) / kAverageWeight;
}

SpinPolicy& SpinPolicy::forThisThread() {
    // The CPU check runs once per process, but each thread keeps its own average.
    static const bool manyCpus = mayRunOnManyCpus();
    thread_local SpinPolicy policy(manyCpus);
    return policy;
}

bool spinUntil(pollfd* fds, nfds_t count, std::chrono::steady_clock::time_point until) {
    do {
        const int ready = ::poll(fds, count, 0);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

ReplyWait::ReplyWait(bool forReply)
    : mPolicy(forReply ? &SpinPolicy::forThisThread() : nullptr),
      mSpinning(mPolicy != nullptr && mPolicy->worthSpinning()),
      mStart(mPolicy != nullptr ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point()) {}

ReplyWait::~ReplyWait() {
    // The learned time includes any sleep after spinning gave up.
    if (mPolicy != nullptr) mPolicy->learn(std::chrono::steady_clock::now() - mStart);
}

bool ReplyWait::spin(pollfd* fds, nfds_t count) {
    // Once spent, a wait does not look again.
    mSpinning = mSpinning && spinUntil(fds, count, mStart + SpinPolicy::kLimit);
    return mSpinning;
}

}  // namespace binq
