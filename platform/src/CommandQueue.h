// Commands waiting to go to the driver. Small ones (releases, freed buffers)
// pile up here and travel in the same write as the next call, so a call
// costs the driver one wake-up however much housekeeping came before it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "wire/Framing.h"
#include "wire/Protocol.h"

namespace binq {

class CommandQueue {
public:
    template <typename T>
    void put(uint32_t command, const T& payload) {
        auto out = mFrame.writer();
        out.put(command).put(payload);
    }
    // Appends a transaction or reply, after ticket when there is one, and
    // returns where its data starts in the frame, so that object records
    // can be filled in place.
    size_t putTransaction(uint32_t command, const protocol::TransactionRecord& record,
                          std::span<const uint8_t> data, std::span<const uint32_t> offsets,
                          const protocol::PathTicket* ticket = nullptr);
    // The bytes of the frame being built, from a position putTransaction gave.
    std::span<uint8_t> bytesFrom(size_t at) { return mFrame.body().subspan(at); }

    bool empty() const { return mFrame.empty(); }
    size_t size() const { return mFrame.bodySize(); }
    // The whole frame, ready to write; the queue is empty afterwards.
    std::vector<uint8_t> take() { return mFrame.finish(); }

private:
    wire::FrameBuilder mFrame;
};

}  // namespace binq
