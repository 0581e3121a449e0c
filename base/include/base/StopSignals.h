// SIGTERM and SIGINT as a readable descriptor, for the loops of the platform's
// daemons: a stop request then arrives like any other event, and the loop
// returns through the normal exit path, destructors and all.
#pragma once

#include <signal.h>

#include "base/UniqueFd.h"

namespace binq {

// The signals that ask a platform process to stop: SIGTERM and SIGINT.
sigset_t stopSignalSet();

class StopSignals {
public:
    StopSignals() = default;
    // Takes any stop signal that arrived, then restores the signal mask, so
    // that a caught stop is not delivered again as a default action.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Blocks the stop signals for this thread and opens the descriptor.
    // Returns 0 or a negative errno.
    [[nodiscard]] int open();
    // Readable once a stop signal is pending; -1 before open().
    int fd() const { return mFd.get(); }

private:
    UniqueFd mFd;
    sigset_t mPrevious{};
    bool mBlocked = false;
};

}  // namespace binq
