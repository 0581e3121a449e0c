// Asking a service for its interface name, and making names printable.
#pragma once

#include "platform/IBinder.h"
#include "platform/RefBase.h"
#include "platform/String16.h"
#include "platform/String8.h"

namespace binq {

// The interface name the object reports for itself through the descriptor
// query. Empty for a null reference (nothing is sent), for a failed query,
// and for a service that reports an empty name: callers cannot tell these
// apart, and treat them all as "no such service".
String16 queryInterfaceName(const sp<IBinder>& binder);

// 7-bit text for the listing: code units 1 to 127 pass through unchanged,
// control characters included; 0 is dropped; every unit of 128 or above
// (each half of a surrogate pair included) becomes one '?', so a reader can
// see that something was there and how many units it took.
String8 narrowToAscii(const String16& text);

}  // namespace binq
