// The forgiving integer reading of call arguments: what atoi accepts, with a
// defined result for every input.
#pragma once

#include <cstdint>

namespace binq {

// Skips leading white space, takes an optional sign and the decimal digits up
// to the first other character. No digits gives 0, so "0x10" and "abc" give
// 0 and "12abc" gives 12. Values beyond the int32 range clamp to INT32_MIN or
// INT32_MAX rather than wrap. Never fails.
int32_t parseLenientInt32(const char* text);

}  // namespace binq
