/*
 * Connects clients to the driver's socket, opens the driver's listening socket at the same name,
 * and carries length-prefixed frames over it. A frame is a 4-byte size in host byte order followed
 * by that many bytes. writeFrame sends header and body together through one sendmsg per attempt
 * and resumes after partial sends. FrameReader accumulates reads in its buffer and hands out one
 * whole frame per next() call.
 */
#include "platform/internal/DriverSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#ifndef BINQ_DRIVER_ADDRESS
#error "BINQ_DRIVER_ADDRESS must be set by the build"
#endif

namespace binq {

namespace {

socklen_t fillAddress(sockaddr_un* address) {
    static constexpr char kName[] = BINQ_DRIVER_ADDRESS;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // A leading NUL byte puts the name in the abstract namespace.
    std::memcpy(address->sun_path + 1, kName, sizeof kName - 1);
    // The length covers the family field, the leading NUL and the name without kName's terminator;
    // abstract names are compared by length, so both sides must count the same bytes.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof kName - 1);
}

int waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // An EINTR restarts the poll with the full timeout again.
        const int n = ::poll(&p, 1, timeoutMs);
        if (n > 0) return 0;
        if (n == 0) return -ETIMEDOUT;
        if (errno != EINTR) return -errno;
    }
}

// A process started with standard input, output or error closed would get
// the socket as descriptor 0, 1 or 2, and text meant for the terminal would
// go into the driver's protocol stream. Keep the socket above them.
int aboveStandardDescriptors(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    // If fcntl fails, moved is -1 and the socket is still closed; errno is saved so close() cannot
    // overwrite fcntl's error.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

}  // namespace

int connectToDriver() {
    const int fd = aboveStandardDescriptors(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd < 0) return -1;
    sockaddr_un address;
    const socklen_t length = fillAddress(&address);
    // Any failure other than EINTR closes the socket, so the caller owns a descriptor only on
    // success.
    while (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (errno == EINTR) continue;
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int listenAsDriver() {
    // Non-blocking, so an accept loop never hangs when a pending connection has already gone.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_un address;
    const socklen_t length = fillAddress(&address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 512) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int writeFrame(int fd, const uint8_t* bytes, uint32_t size) {
    uint8_t header[4];
    std::memcpy(header, &size, sizeof header);
    // iovec takes a non-const pointer; sendmsg only reads the body.
    iovec parts[2] = {{header, sizeof header}, {const_cast<uint8_t*>(bytes), size}};
    size_t left = sizeof header + size;
    int index = 0;
    while (left > 0) {
        msghdr message{};
        message.msg_iov = parts + index;
        message.msg_iovlen = static_cast<size_t>(2 - index);
        // MSG_NOSIGNAL turns a closed peer into EPIPE rather than a SIGPIPE that would end the
        // process.
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return (errno == ECONNRESET || errno == EPIPE) ? -EPIPE : -errno;
        }
        left -= static_cast<size_t>(n);
        size_t done = static_cast<size_t>(n);
        // Example: a 10-byte body and a send of 6 skips the 4-byte header (done 2, index 1), then
        // advances the body by 2, leaving 8 bytes to send.
        while (index < 2 && done >= parts[index].iov_len) {
            done -= parts[index].iov_len;
            ++index;
        }
        if (index < 2) {
            parts[index].iov_base = static_cast<uint8_t*>(parts[index].iov_base) + done;
            parts[index].iov_len -= done;
        }
    }
    return 0;
}

bool FrameReader::hasFrame() const {
    const size_t available = mBuffer.size() - mStart;
    if (available < 4) return false;
    uint32_t size;
    std::memcpy(&size, mBuffer.data() + mStart, sizeof size);
    // Subtracting from available, rather than adding 4 to size, cannot overflow for a size near
    // UINT32_MAX.
    return available - 4 >= size;
}

int FrameReader::next(int fd, std::vector<uint8_t>* out, uint32_t maxSize, int timeoutMs) {
    constexpr size_t kChunk = 64 * 1024;
    for (;;) {
        const size_t available = mBuffer.size() - mStart;
        if (available >= 4) {
            uint32_t size;
            std::memcpy(&size, mBuffer.data() + mStart, sizeof size);
            // The size is checked as soon as the header arrives, so an oversized length fails
            // before the buffer grows toward it.
            if (size > maxSize) return -EMSGSIZE;
            if (available - 4 >= size) {
                out->assign(mBuffer.begin() + static_cast<ptrdiff_t>(mStart + 4),
                            mBuffer.begin() + static_cast<ptrdiff_t>(mStart + 4 + size));
                mStart += 4 + size;
                // Once every buffered byte has been consumed, resetting here avoids the erase
                // below.
                if (mStart == mBuffer.size()) {
                    mBuffer.clear();
                    mStart = 0;
                }
                return 0;
            }
        }
        // Compact, then read whatever the socket has, at least what is missing.
        if (mStart > 0) {
            mBuffer.erase(mBuffer.begin(), mBuffer.begin() + static_cast<ptrdiff_t>(mStart));
            mStart = 0;
        }
        // With a negative timeout there is no poll, and read() itself blocks.
        if (timeoutMs >= 0) {
            const int waited = waitReadable(fd, timeoutMs);
            if (waited != 0) return waited;
        }
        const size_t used = mBuffer.size();
        mBuffer.resize(used + kChunk);
        const ssize_t n = ::read(fd, mBuffer.data() + used, kChunk);
        // Trims the buffer back to the bytes actually read; on end of file or error, nothing is
        // added.
        mBuffer.resize(used + static_cast<size_t>(n > 0 ? n : 0));
        if (n == 0) return -EPIPE;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == ECONNRESET ? -EPIPE : -errno;
        }
    }
}

}  // namespace binq
