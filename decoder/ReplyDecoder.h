// Reads a reply parcel as a sequence of typed values, the way a receiver
// that expects that signature would, and refuses anything that does not fit.
#pragma once

#include <string>
#include <vector>

#include "decoder/DumpParser.h"
#include "decoder/Value.h"

namespace binq {

// Decodes dump's data as the values of signature, in order, and requires
// that they use up every byte. Plain values (i32, s16, the fields of an
// intent) may not touch an object record; null and binder must start
// exactly at a listed object. Strings follow the parcel's rules: length -1
// is absent, any other negative length, a string running past the end or a
// missing zero terminator is refused. On success fills *out with one value
// per signature word and returns true; otherwise returns false with a
// one-line reason in *error naming the value, its offset and the fault.
// The dump's status is not looked at.
[[nodiscard]] bool decodeReply(const ParcelDump& dump, const std::vector<ValueType>& signature,
                               std::vector<Value>* out, std::string* error);

}  // namespace binq
