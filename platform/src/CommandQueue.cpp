#include "CommandQueue.h"

#include "wire/Records.h"

namespace binq {

size_t CommandQueue::putTransaction(uint32_t command, const protocol::TransactionRecord& record,
                                    std::span<const uint8_t> data, std::span<const uint32_t> offsets,
                                    const protocol::PathTicket* ticket) {
    const size_t dataAt = mFrame.bodySize() + sizeof command + (ticket != nullptr ? sizeof *ticket : 0) + sizeof record;
    auto out = mFrame.writer();
    if (ticket != nullptr) {
        wire::putTransaction(out, command, *ticket, record, data, offsets);
    } else {
        wire::putTransaction(out, command, record, data, offsets);
    }
    return dataAt;
}

}  // namespace binq
