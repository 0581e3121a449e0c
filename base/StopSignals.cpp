#include "base/StopSignals.h"

#include <sys/signalfd.h>

namespace binq {

sigset_t stopSignalSet() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

int StopSignals::open() {
    const sigset_t signals = stopSignalSet();
    // Blocked first, so a signal that arrives before the descriptor exists
    // waits for it instead of ending the process.
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &signals, &mPrevious); error != 0) return -error;
    mBlocked = true;
    mFd.reset(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    return mFd.valid() ? 0 : -errno;
}

StopSignals::~StopSignals() {
    if (mFd.valid()) {
        signalfd_siginfo info;
        while (::read(mFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }
    mFd.reset();
    if (mBlocked) ::pthread_sigmask(SIG_SETMASK, &mPrevious, nullptr);
}

}  // namespace binq
