// The typed arguments of binq call, encoded into a parcel (its send parcel,
// or a fixture service's scripted reply):
//   i32 INT   an int32
//   s16 STR   a UTF-16 string (from UTF-8; ill-formed bytes become U+FFFD)
//   null      a null binder reference
//   intent    an intent record built from the KEY=VALUE arguments after it
#pragma once

#include <string>

#include "platform/Parcel.h"

namespace binq {

// Writes a present string with writeString16, an absent (null) one as the
// int32 -1.
[[nodiscard]] status_t writeStringOrNull(Parcel& parcel, const char* text);

// Why encoding stopped short.
enum class ArgFault { kNone, kNoInteger, kNoString, kUnknownType };

// Encodes argv from *cursor up to argc into data, moving *cursor on as it
// reads. On an argument error stops, keeps what was appended and returns the
// fault; argv[*cursor - 1] is then the word it stopped at. Prints nothing.
[[nodiscard]] ArgFault encodeArguments(int argc, const char* const argv[], int* cursor, Parcel& data);

// The message for a fault at word, without the tool's prefix and newline.
std::string argFaultMessage(ArgFault fault, const char* word);

// encodeArguments from optind, for binq call, which already wrote the
// interface token: an argument error goes to aerr, and the result is false.
bool encodeCallArguments(int argc, char* const argv[], Parcel& data);

}  // namespace binq
