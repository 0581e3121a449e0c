/*
 * Maps each known status code to a short readable name for messages. The names are string
 * literals, so the returned pointers stay valid for the whole program.
 */
#include "platform/Status.h"

namespace binq {

const char* statusName(status_t status) {
    switch (status) {
    case kOk: return "ok";
    case kNoMemory: return "no memory";
    case kBadValue: return "bad value";
    case kNameNotFound: return "name not found";
    case kPermissionDenied: return "permission denied";
    case kDeadObject: return "dead object";
    case kNotEnoughData: return "not enough data";
    case kTooLarge: return "too large";
    case kFailedTransaction: return "failed transaction";
    case kUnknownTransaction: return "unknown transaction";
    case kNoInit: return "no init";
    case kTimedOut: return "timed out";
    case kInvalidOperation: return "invalid operation";
    // Every unlisted code gets this same name, so two unknown codes cannot be told apart by their
    // text.
    default: return "error";
    }
}

}  // namespace binq
