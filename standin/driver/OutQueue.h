// The returns waiting to be written to one client, some with a descriptor to
// pass beside them, and the writing of them to its non-blocking socket. Each
// frame names who is charged for it until it is written: the client itself,
// or the sender of a call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "base/UniqueFd.h"
#include "driver/Sink.h"

namespace binq::driver {

class OutQueue {
public:
    // The sender of a call, or kReader for what the client itself is
    // charged for.
    static constexpr ClientId kReader = 0;
    // Told of bytes that left the queue, written or dropped, by payer.
    using Paid = std::function<void(ClientId payer, size_t bytes)>;

    // Queues a whole frame; fd, if valid, goes with its first byte.
    void push(std::vector<uint8_t> frame, UniqueFd fd, ClientId payer = kReader);
    bool empty() const { return mFrames.empty(); }
    // The bytes not yet written.
    size_t pending() const;
    // Drops what was not written, closing the descriptors that waited.
    void clear(const Paid& paid);

    // Writes what the socket takes without blocking. Returns 0 when the
    // queue is empty or the socket is full, or a negative errno when the
    // socket failed.
    [[nodiscard]] int writeTo(int socket, const Paid& paid);

private:
    struct Outgoing {
        std::vector<uint8_t> bytes;
        UniqueFd fd;  // goes with the first byte written, then is closed here
        ClientId payer;
    };
    // One sendmsg: the first frame, with its descriptor if it has one, and
    // those behind it up to the next that carries a descriptor.
    ssize_t sendSome(int socket);
    void consume(size_t bytes, const Paid& paid);

    std::deque<Outgoing> mFrames;
    size_t mOffset = 0;  // bytes of the first frame already written
};

}  // namespace binq::driver
