// The returns waiting to be written to one client, some with a descriptor to
// pass beside them, and the writing of them to its non-blocking socket.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/UniqueFd.h"

namespace binq::driver {

class OutQueue {
public:
    // Queues a whole frame; fd, if valid, goes with its first byte.
    void push(std::vector<uint8_t> frame, UniqueFd fd);
    bool empty() const { return mFrames.empty(); }
    // The bytes not yet written.
    size_t pending() const;
    // Drops what was not written, closing the descriptors that waited.
    void clear();

    // Writes what the socket takes without blocking, adding the bytes written
    // to *written. Returns 0 when the queue is empty or the socket is full,
    // or a negative errno when the socket failed.
    [[nodiscard]] int writeTo(int socket, size_t* written);

private:
    struct Outgoing {
        std::vector<uint8_t> bytes;
        UniqueFd fd;  // goes with the first byte written, then is closed here
    };
    // One sendmsg: the first frame, with its descriptor if it has one, and
    // those behind it up to the next that carries a descriptor.
    ssize_t sendSome(int socket);
    void consume(size_t bytes);

    std::deque<Outgoing> mFrames;
    size_t mOffset = 0;  // bytes of the first frame already written
};

}  // namespace binq::driver
