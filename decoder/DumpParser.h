// Turns the text rendering of a reply parcel (what `binq call` prints) back
// into its data bytes, its object list and the call's status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/Value.h"

namespace binq {

// The transport never carries more data than this in one parcel.
inline constexpr size_t kMaxParcelBytes = 1024 * 1024;
// The size of an object record in the data.
inline constexpr size_t kObjectRecordSize = 24;

struct CallStatus {
    int32_t code = 0;  // negative
    std::string name;  // as printed, e.g. "dead object"
};

struct ObjectLine {
    uint32_t offset = 0;
    ObjectRef ref;
};

struct ParcelDump {
    std::optional<CallStatus> status;  // set when the header names a failed call
    std::vector<uint8_t> data;
    std::vector<ObjectLine> objects;   // in the order the dump lists them
};

// Parses a whole dump: the header line (optionally after "Result: "), one
// row per 16 bytes, one line per object, and at most one final newline.
// The rows, the character column, the object lines and the object records
// in the data must all agree with each other and with the header's counts;
// objects must lie inside the data without overlapping. On success fills
// *out and returns true; otherwise returns false with a one-line reason in
// *error and *out unspecified. A dump of a failed call parses successfully:
// the caller decides what a status means.
[[nodiscard]] bool parseDump(std::string_view text, ParcelDump* out, std::string* error);

}  // namespace binq
