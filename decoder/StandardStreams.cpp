/*
 * Reads a descriptor to its end into one string under a byte cap, and writes a whole buffer. Both
 * retry calls interrupted by a signal.
 */
#include "decoder/StandardStreams.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace binq {

bool readAll(int fd, size_t maxBytes, std::string* out, std::string* error) {
    out->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        // out never exceeds maxBytes, so this subtraction cannot wrap. A read that would cross the
        // cap fails before anything is appended.
        if (static_cast<size_t>(n) > maxBytes - out->size()) {
            *error = "input larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        out->append(buffer, static_cast<size_t>(n));
    }
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // A write that returns zero counts as failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace binq
