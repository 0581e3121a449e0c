// The socket that carries driver frames, at an address fixed at build time:
// an abstract Unix socket name, so every network namespace has its own driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace binq {

// A connected stream socket to the driver, or -1 with errno set.
int connectToDriver();
// The driver's listening socket, or -1 with errno set.
int listenAsDriver();

// Writes one whole frame, blocking. Returns 0, or a negative errno; -EPIPE
// when the peer has closed the connection.
int writeFrame(int fd, const uint8_t* bytes, uint32_t size);

// Reads frames through a buffer, so that a frame usually costs one read()
// rather than one for its length and one for its body.
class FrameReader {
public:
    // Reads one whole frame into out, from the one descriptor this reader
    // is used with. timeoutMs < 0 waits for ever. Returns 0 or a negative
    // errno: -EPIPE when the peer has closed, -EMSGSIZE above maxSize.
    int next(int fd, std::vector<uint8_t>* out, uint32_t maxSize, int timeoutMs);
    // Whether a whole frame is already buffered: the descriptor may then
    // poll as idle while next() would still return at once.
    bool hasFrame() const;

private:
    std::vector<uint8_t> mBuffer;
    size_t mStart = 0;  // first unconsumed byte of mBuffer
};

}  // namespace binq
