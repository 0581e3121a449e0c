/*
 * Frames a byte stream as a length header followed by a body, and passes descriptors alongside it.
 * FrameBuilder writes the body's length into the header once the body is complete. FrameSplitter
 * buffers received bytes and cuts whole frames out of them. FrameReader pairs a splitter with
 * recvmsg into a per-thread chunk, queueing any descriptors that arrive for takeFd. sendWithFd and
 * writeAll are the sending side. The length is a host-order uint32 at the start of the header.
 */
#include "wire/Framing.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace binq::wire {

namespace {

constexpr size_t kSmallFrame = 128;

uint32_t lengthAt(const uint8_t* bytes) {
    uint32_t size;
    // memcpy, since a header can sit at any offset in a buffer and need not be aligned for a
    // uint32.
    std::memcpy(&size, bytes, sizeof size);
    return size;
}

int waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // After EINTR the full timeout starts again.
        const int n = ::poll(&p, 1, timeoutMs);
        if (n > 0) return 0;
        // A timeout and every other error come back as negative errno values, the form
        // FrameReader::next returns.
        if (n == 0) return -ETIMEDOUT;
        if (errno != EINTR) return -errno;
    }
}

}  // namespace

uint8_t* threadReadChunk() {
    // Left uninitialised: a typical read touches its first page only.
    thread_local const std::unique_ptr<uint8_t[]> chunk(new uint8_t[kReadChunk]);
    // One buffer per thread, allocated on that thread's first call and freed when it exits; all
    // readers on a thread share it, so its bytes last only until the next read there.
    return chunk.get();
}

std::vector<uint8_t> FrameBuilder::finish() {
    // The header counts the body only, not itself.
    const uint32_t size = static_cast<uint32_t>(bodySize());
    std::memcpy(mBytes.data(), &size, sizeof size);
    std::vector<uint8_t> frame = std::move(mBytes);
    // start runs on the moved-from vector, leaving the builder ready for the next frame.
    start();
    return frame;
}

void FrameBuilder::start() {
    // Room for a small frame at once: most hold one short record.
    mBytes.clear();
    mBytes.reserve(kSmallFrame);
    // The header's bytes are placeholders until finish writes the length, and body bytes go after
    // them.
    mBytes.resize(kFrameHeaderSize);
}

std::span<const uint8_t> frameBody(std::span<const uint8_t> frame) {
    // Accepts only a frame whose header length matches the bytes after it exactly; anything else
    // gives an empty span.
    if (frame.size() < kFrameHeaderSize || lengthAt(frame.data()) != frame.size() - kFrameHeaderSize) return {};
    return frame.subspan(kFrameHeaderSize);
}

void FrameSplitter::append(std::span<const uint8_t> bytes) {
    // Frames already handed out are dropped first, so the buffer holds at
    // most one unfinished frame plus what the last read brought.
    if (mStart > 0) {
        mBuffer.erase(mBuffer.begin(), mBuffer.begin() + static_cast<ptrdiff_t>(mStart));
        mStart = 0;
    }
    // Erasing and inserting can move the bytes, so a body span handed out by next must be used
    // before the next append.
    mBuffer.insert(mBuffer.end(), bytes.begin(), bytes.end());
}

bool FrameSplitter::hasFrame() const {
    const size_t available = mBuffer.size() - mStart;
    // Says only whether all the bytes are here; the size limit is left to next.
    return available >= kFrameHeaderSize && available - kFrameHeaderSize >= lengthAt(mBuffer.data() + mStart);
}

FrameSplitter::Next FrameSplitter::next(std::span<const uint8_t>* body) {
    const size_t available = mBuffer.size() - mStart;
    if (available < kFrameHeaderSize) {
        // All handed out: an idle connection keeps no large buffer.
        if (available == 0 && mBuffer.capacity() > kReadChunk) {
            // Swapping with an empty vector frees the storage, which clear would keep.
            std::vector<uint8_t>().swap(mBuffer);
            mStart = 0;
        }
        return Next::kNeedMore;
    }
    const uint32_t size = lengthAt(mBuffer.data() + mStart);
    // Checked before waiting for the body, so an oversized length is refused without buffering it;
    // mStart does not move, so later calls report kTooLarge again.
    if (size > mMaxSize) return Next::kTooLarge;
    if (available - kFrameHeaderSize < size) return Next::kNeedMore;
    *body = std::span<const uint8_t>(mBuffer).subspan(mStart + kFrameHeaderSize, size);
    // The span points into mBuffer and stays valid only until the next append, or the next call
    // that frees the buffer.
    mStart += kFrameHeaderSize + size;
    return Next::kFrame;
}

int FrameReader::next(int fd, std::vector<uint8_t>* out, int timeoutMs) {
    for (;;) {
        std::span<const uint8_t> body;
        switch (mSplitter.next(&body)) {
        case FrameSplitter::Next::kFrame:
            // Copied out because the splitter's span would not survive the next read.
            out->assign(body.begin(), body.end());
            return 0;
        case FrameSplitter::Next::kTooLarge:
            return -EMSGSIZE;
        case FrameSplitter::Next::kNeedMore:
            break;
        }
        // A negative timeout skips poll and lets recvmsg block; otherwise each wait gets the whole
        // timeout again, so the total can run longer.
        if (timeoutMs >= 0) {
            const int waited = waitReadable(fd, timeoutMs);
            if (waited != 0) return waited;
        }
        uint8_t* const chunk = threadReadChunk();
        const size_t fdsBefore = mFds.size();
        const ssize_t n = receive(fd, chunk);
        // A read of 0 bytes means the peer closed the connection.
        if (n == 0) return -EPIPE;
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        mSplitter.append(std::span<const uint8_t>(chunk, static_cast<size_t>(n)));
        // A read stops short at a descriptor too, with more bytes behind it.
        mShortRead = static_cast<size_t>(n) < kReadChunk && mFds.size() == fdsBefore;
    }
}

ssize_t FrameReader::receive(int fd, uint8_t* chunk) {
    // Room for a few descriptors per read; the driver sends one per frame.
    constexpr size_t kMaxFds = 8;
    // Aligned for cmsghdr, since CMSG_FIRSTHDR hands this buffer back as one.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    iovec part{chunk, kReadChunk};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC marks each received descriptor close-on-exec as it arrives.
    const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 || message.msg_controllen == 0) return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The payload after the header, in ints: one descriptor gives CMSG_LEN(sizeof(int)) minus
        // CMSG_LEN(0), divided by sizeof(int), which is 1.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            // CMSG_DATA need not be aligned for an int, hence the copy.
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
            // Each descriptor is owned by a UniqueFd, queued in arrival order until takeFd hands
            // it out.
            mFds.emplace_back(received);
        }
    }
    return n;
}

ssize_t sendWithFd(int socket, std::span<const iovec> parts, int fd, int flags) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts.data());
    message.msg_iovlen = parts.size();
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // A negative fd sends the parts with no control message.
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE; a partial send is
    // returned as it is.
    return ::sendmsg(socket, &message, flags | MSG_NOSIGNAL);
}

UniqueFd FrameReader::takeFd() {
    // Oldest first; an empty queue gives an invalid UniqueFd.
    if (mFds.empty()) return UniqueFd();
    UniqueFd fd = std::move(mFds.front());
    mFds.pop_front();
    return fd;
}

int writeAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A reset connection and a closed one both report -EPIPE, so callers check a single
            // value.
            return (errno == ECONNRESET || errno == EPIPE) ? -EPIPE : -errno;
        }
        // A partial send continues from where the last one stopped.
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return 0;
}

}  // namespace binq::wire
