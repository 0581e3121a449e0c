// What a Parcel read should give, worked out from the byte layout in
// docs/parcel.md rather than from the reader, and a check of the text that
// print writes. The parcel_reader target compares the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/Parcel.h"

namespace binq::fuzz {

// The int32 at start, or nullopt when fewer than 4 bytes are left there.
std::optional<int32_t> expectedInt32(const Parcel& parcel, size_t start);

struct ExpectedString {
    bool ok = false;
    std::optional<String16> text;  // nullopt: the absent string
    size_t end = 0;                // the position after a successful read
};
// The string at start: refused for a length below -1, one running past the
// end, or a missing zero terminator.
ExpectedString expectedString16(const Parcel& parcel, size_t start);

// Whether a null object record starts at start and its offset is listed.
bool isListedNullRecord(const Parcel& parcel, size_t start);

// Prints parcel and checks the text: the header with its size, status and
// object count, one row per 16 bytes with its offset, its character column
// lined up and showing the bytes, one line per object, no final newline.
void checkRendering(const Parcel& parcel);

}  // namespace binq::fuzz
