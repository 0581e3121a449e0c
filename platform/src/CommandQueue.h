// Commands waiting to go to the driver. Small ones (releases, freed buffers)
// pile up here and travel in the same write as the next call, so a call
// costs the driver one wake-up however much housekeeping came before it.
// The queue knows since when it has held anything, so that what waits
// behind calls that never reach the driver can be sent in time.
#pragma once

#include <chrono>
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
        noteFirst();
        auto out = mFrame.writer();
        out.put(command).put(payload);
    }
    // Appends a transaction or reply and returns where its data starts in the
    // frame, so that object records can be filled in place.
    size_t putTransaction(uint32_t command, const protocol::TransactionRecord& record,
                          std::span<const uint8_t> data, std::span<const uint32_t> offsets);
    // The same for a path call's reply, which travels through the driver
    // with the ticket of the call it answers in front of its record.
    size_t putPathReply(const protocol::PathTicket& ticket, const protocol::TransactionRecord& record,
                        std::span<const uint8_t> data, std::span<const uint32_t> offsets);
    // The bytes of the frame being built, from a position putTransaction gave.
    std::span<uint8_t> bytesFrom(size_t at) { return mFrame.body().subspan(at); }

    bool empty() const { return mFrame.empty(); }
    // Whether the oldest command has waited at least wait.
    bool waited(std::chrono::steady_clock::duration wait) const {
        return !empty() && std::chrono::steady_clock::now() - mSince >= wait;
    }
    size_t size() const { return mFrame.bodySize(); }
    // The whole frame, ready to write; the queue is empty afterwards.
    std::vector<uint8_t> take() { return mFrame.finish(); }

private:
    void noteFirst() {
        if (empty()) mSince = std::chrono::steady_clock::now();
    }

    wire::FrameBuilder mFrame;
    std::chrono::steady_clock::time_point mSince;
};

}  // namespace binq
