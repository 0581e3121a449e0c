// Status codes of platform operations: 0 for success, negative errno-style
// values for failures. Nothing in the platform throws.
#pragma once

#include <cerrno>
#include <cstdint>

namespace binq {

using status_t = int32_t;

enum : status_t {
    kOk = 0,
    kNoMemory = -ENOMEM,
    kBadValue = -EINVAL,
    kNameNotFound = -ENOENT,
    kPermissionDenied = -EPERM,
    kDeadObject = -EPIPE,           // the peer process is gone
    kNotEnoughData = -ENODATA,      // a read ran past the end of a parcel
    kTooLarge = -EMSGSIZE,          // payload above the driver's cap
    kFailedTransaction = -EBADMSG,  // the driver refused or could not route the call
    kUnknownTransaction = -EBADRQC, // the service does not know the code
    kNoInit = -ENODEV,              // no driver or no context manager
    kTimedOut = -ETIMEDOUT,
    kInvalidOperation = -ENOSYS,    // not possible from here, or not offered
};

// A short fixed name for a status, for logs and parcel dumps; never null.
const char* statusName(status_t status);

}  // namespace binq
