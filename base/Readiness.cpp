/*
 * Implements both ends of the readiness handshake. parseReadyFd checks the option's number,
 * announceReady writes a fixed line and closes the descriptor through a UniqueFd, and awaitReady
 * polls the read end and accepts only that exact line.
 */
#include "base/Readiness.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/UniqueFd.h"

namespace binq {

namespace {
constexpr char kReadyLine[] = "ready\n";
// sizeof counts the terminating NUL, so subtracting one gives the 6 bytes actually sent.
constexpr size_t kReadyLength = sizeof kReadyLine - 1;
}  // namespace

bool parseReadyFd(const char* text, int* fd) {
    const char* end = text + std::strlen(text);
    int value = -1;
    const auto [stop, error] = std::from_chars(text, end, value);
    // "7" passes, while "", "7x" and "-1" fail.
    if (error != std::errc() || stop != end || stop == text || value < 0) return false;
    *fd = value;
    return true;
}

void announceReady(int fd) {
    if (fd < 0) return;
    UniqueFd pipe(fd);
    // Nobody may be listening any more; that is the supervisor's business.
    (void)!::write(pipe.get(), kReadyLine, kReadyLength);
}

bool awaitReady(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    // 0 means the timeout ran out; a negative value means poll failed.
    if (n <= 0) return false;
    char line[kReadyLength] = {};
    ssize_t got;
    while ((got = ::read(fd, line, sizeof line)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(kReadyLength) && std::memcmp(line, kReadyLine, kReadyLength) == 0;
}

}  // namespace binq
