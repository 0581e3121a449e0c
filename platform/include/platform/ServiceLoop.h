// What a process that serves objects needs beyond making them: taking the
// context manager's seat, and answering incoming calls.
#pragma once

#include "platform/LocalBinder.h"
#include "platform/RefBase.h"
#include "platform/Status.h"

namespace binq {

// Makes this process the context manager, with manager answering handle 0.
// kPermissionDenied when the seat is taken; kNoInit without a driver.
[[nodiscard]] status_t becomeContextManager(const sp<LocalBinder>& manager);

// Answers incoming calls on this thread until the driver goes away
// (kDeadObject) or stopFd, if not -1, becomes readable (kOk).
status_t serveCalls(int stopFd);

}  // namespace binq
