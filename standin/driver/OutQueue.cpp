#include "driver/OutQueue.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <span>

#include "wire/Framing.h"

namespace binq::driver {

namespace {
// Frames gathered into one sendmsg.
constexpr size_t kMaxParts = 16;
}  // namespace

void OutQueue::push(std::vector<uint8_t> frame, UniqueFd fd, ClientId payer) {
    mFrames.push_back(Outgoing{std::move(frame), std::move(fd), payer});
}

void OutQueue::clear(const Paid& paid) {
    consume(pending(), paid);
}

int OutQueue::writeTo(int socket, const Paid& paid) {
    while (!mFrames.empty()) {
        const ssize_t n = sendSome(socket);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (n < 0) return -errno;
        consume(static_cast<size_t>(n), paid);
    }
    return 0;
}

ssize_t OutQueue::sendSome(int socket) {
    iovec parts[kMaxParts];
    size_t count = 0;
    size_t skip = mOffset;
    for (auto it = mFrames.begin(); it != mFrames.end() && count < kMaxParts; ++it) {
        // A descriptor's frame leads a sendmsg of its own, and the frames
        // behind it that carry none may follow in it: a stream socket's
        // reader gets the descriptor with the first of those bytes, and
        // reads nothing past them in the same call (unix(7)), so it keeps
        // its descriptors in order for the records that announce them. A
        // path's end and the reply that needed it then cost one read.
        if (count > 0 && it->fd.valid()) break;
        parts[count++] = iovec{it->bytes.data() + skip, it->bytes.size() - skip};
        skip = 0;
    }
    Outgoing& head = mFrames.front();
    const ssize_t n = wire::sendWithFd(socket, std::span<const iovec>(parts, count), head.fd.get(), MSG_DONTWAIT);
    // The descriptor went with the first byte, however little of the frame
    // did: the receiver has its own copy now and must not get a second.
    if (n > 0) head.fd.reset();
    return n;
}

size_t OutQueue::pending() const {
    size_t bytes = 0;
    for (const Outgoing& frame : mFrames) bytes += frame.bytes.size();
    return bytes - mOffset;
}

void OutQueue::consume(size_t bytes, const Paid& paid) {
    while (bytes > 0) {
        const size_t left = mFrames.front().bytes.size() - mOffset;
        const ClientId payer = mFrames.front().payer;
        if (bytes < left) {
            mOffset += bytes;
            paid(payer, bytes);
            return;
        }
        bytes -= left;
        mFrames.pop_front();
        mOffset = 0;
        paid(payer, left);
    }
}

}  // namespace binq::driver
