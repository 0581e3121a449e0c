// What a process that serves objects needs beyond making them: taking the
// context manager's seat, and answering incoming calls.
#pragma once

#include <cstddef>

#include "platform/LocalBinder.h"
#include "platform/RefBase.h"
#include "platform/Status.h"

namespace binq {

// Makes this process the context manager, with manager answering handle 0.
// kPermissionDenied when the seat is taken; kNoInit without a driver.
[[nodiscard]] status_t becomeContextManager(const sp<LocalBinder>& manager);

// How many threads answer calls when a process does not say.
inline constexpr size_t kDefaultServingThreads = 4;

// Answers incoming calls until the driver goes away (kDeadObject) or stopFd,
// if not -1, becomes readable (kOk); returns once calls in progress have
// been answered.
//
// With threads > 0, ordinary calls (two-way, no object records) come on
// direct paths from their callers and a pool of that many threads answers
// them, so a call that hangs delays no other. Such calls may run at once,
// to different objects or to the same one: a service guards its own state
// (a mutex around what its calls share). A call may call out; such calls
// out go one at a time per process. One-way calls, and calls that arrive
// while this thread waits for a reply of its own, are answered on this
// thread. With threads = 0, every call is answered on this thread.
status_t serveCalls(int stopFd, size_t threads = kDefaultServingThreads);

// Starts serveCalls's pool of threads ahead of it, so that a process that
// says it is ready is ready for direct paths too. Calls that come before
// serveCalls runs wait for it; serveCalls then keeps this pool.
[[nodiscard]] status_t startServingThreads(size_t threads = kDefaultServingThreads);

}  // namespace binq
