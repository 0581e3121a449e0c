// How write and read buffers travel over the driver's stream socket: each as
// one frame, a 32-bit length and then that many bytes of records. Frames are
// built with their length in front (FrameBuilder), cut out of a byte stream
// (FrameSplitter), and read from a blocking descriptor (FrameReader).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "base/UniqueFd.h"
#include "wire/ByteCursor.h"

namespace binq::wire {

inline constexpr size_t kFrameHeaderSize = sizeof(uint32_t);
// What one read() asks for: a typical frame, or a large one's first part.
inline constexpr size_t kReadChunk = 64 * 1024;

// A buffer of kReadChunk bytes for the calling thread, for one read at a
// time whose bytes are copied out at once: every reader on a thread shares
// it, so a process that reads many sockets holds, and faults in, one.
// Uninitialised.
uint8_t* threadReadChunk();

// Builds one frame in place: records are appended behind room for the
// length, which finish() fills in, so the frame goes out with no copy.
class FrameBuilder {
public:
    FrameBuilder() { start(); }
    ByteWriter writer() { return ByteWriter(&mBytes); }
    size_t bodySize() const { return mBytes.size() - kFrameHeaderSize; }
    bool empty() const { return bodySize() == 0; }
    // The records appended so far, for filling in a field after the fact.
    std::span<uint8_t> body() { return std::span<uint8_t>(mBytes).subspan(kFrameHeaderSize); }
    // The whole frame, length first; the builder is empty again afterwards.
    std::vector<uint8_t> finish();

private:
    void start();

    std::vector<uint8_t> mBytes;
};

// The records of a whole frame as built by FrameBuilder; empty when the
// length does not match.
std::span<const uint8_t> frameBody(std::span<const uint8_t> frame);

// Cuts frames out of a byte stream that arrives in pieces.
class FrameSplitter {
public:
    enum class Next { kFrame, kNeedMore, kTooLarge };

    explicit FrameSplitter(uint32_t maxSize) : mMaxSize(maxSize) {}

    // Adds bytes read from the stream.
    void append(std::span<const uint8_t> bytes);

    // The next whole frame's records, valid until the next call to append().
    // kTooLarge when a frame announces more than maxSize bytes: the stream
    // cannot be trusted after that.
    Next next(std::span<const uint8_t>* body);
    bool hasFrame() const;
    // Whether any byte of an unfinished frame is buffered.
    bool partial() const { return mBuffer.size() > mStart; }
    // The memory the buffer holds, frames already handed out included, for
    // a reader that budgets what its peers make it keep.
    size_t footprint() const { return mBuffer.capacity(); }

private:
    std::vector<uint8_t> mBuffer;
    size_t mStart = 0;  // first byte not yet handed out
    uint32_t mMaxSize;
};

// Reads frames from a blocking descriptor, buffered, so that a frame usually
// costs one read() rather than one for its length and one for its body.
// Descriptors that arrive beside the bytes (SCM_RIGHTS) are kept in order
// of arrival for the records that announce them.
class FrameReader {
public:
    explicit FrameReader(uint32_t maxSize) : mSplitter(maxSize) {}
    // Reads one whole frame's records into out. timeoutMs < 0 waits for
    // ever. Returns 0 or a negative errno: -EPIPE when the peer has closed,
    // -ECONNRESET when it closed with bytes we sent still unread (a stream
    // socket says so), -EMSGSIZE above the size limit, -ETIMEDOUT.
    [[nodiscard]] int next(int fd, std::vector<uint8_t>* out, int timeoutMs);
    // Whether a whole frame is already buffered: the descriptor may then
    // poll as idle while next() would still return at once.
    bool hasFrame() const { return mSplitter.hasFrame(); }
    // Whether the last read took all the descriptor had and no whole frame
    // is left: on a non-blocking descriptor, another read now would only
    // say so again. A read that brought a descriptor may have stopped
    // before bytes sent after it, so it never counts as the last.
    bool drained() const { return mShortRead && !mSplitter.hasFrame(); }
    // The oldest descriptor received and not yet taken; invalid when none.
    UniqueFd takeFd();

private:
    // One recvmsg() into chunk; returns its byte count, or -1 with errno set.
    ssize_t receive(int fd, uint8_t* chunk);

    FrameSplitter mSplitter;
    std::deque<UniqueFd> mFds;
    bool mShortRead = false;
};

// One sendmsg() of parts, with fd beside them (SCM_RIGHTS) unless it is -1.
// Returns its byte count, or -1 with errno set.
ssize_t sendWithFd(int socket, std::span<const iovec> parts, int fd, int flags);

// Writes all of bytes to a blocking descriptor. Returns 0 or a negative
// errno; -EPIPE when the peer has closed the connection.
[[nodiscard]] int writeAll(int fd, std::span<const uint8_t> bytes);

}  // namespace binq::wire
