// The typed arguments of binq call, encoded into a send parcel:
//   i32 INT   an int32
//   s16 STR   a UTF-16 string (from UTF-8; ill-formed bytes become U+FFFD)
//   null      a null binder reference
//   intent    an intent record built from the KEY=VALUE arguments after it
#pragma once

#include "platform/Parcel.h"

namespace binq {

// Writes a present string with writeString16, an absent (null) one as the
// int32 -1.
[[nodiscard]] status_t writeStringOrNull(Parcel& parcel, const char* text);

// Encodes argv from optind to the end into data, which already holds the
// interface token, moving optind on as it reads. On an argument error writes
// its message to aerr, stops, keeps what was appended and returns false.
bool encodeCallArguments(int argc, char* const argv[], Parcel& data);

}  // namespace binq
