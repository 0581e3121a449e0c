// Whole-stream input and output on file descriptors, with a size cap on
// input so that no input can make the decoder hold more than it allows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace binq {

// A reply dump is at most about 7 MiB: 1 MiB of data at about 4.3 characters
// a byte, and one line for each of up to 43690 objects.
inline constexpr size_t kMaxInputBytes = 8 * 1024 * 1024;

// Reads fd to its end into *out. Returns false with a one-line reason in
// *error when reading fails or the input holds more than maxBytes.
[[nodiscard]] bool readAll(int fd, size_t maxBytes, std::string* out, std::string* error);

// Writes all of text to fd. Returns false if any write fails.
[[nodiscard]] bool writeAll(int fd, std::string_view text);

}  // namespace binq
