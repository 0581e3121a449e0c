/*
 * Appends calls and path replies to the queued frame and returns the offset of their data bytes in
 * the frame body. The offset is the body size before the write, plus the command word and the
 * records written ahead of the data; a path reply also counts its ticket. noteFirst runs first, so
 * an empty queue records when it began holding something.
 */
#include "CommandQueue.h"

#include "wire/Records.h"

namespace binq {

size_t CommandQueue::putTransaction(uint32_t command, const protocol::TransactionRecord& record,
                                    std::span<const uint8_t> data, std::span<const uint32_t> offsets) {
    noteFirst();
    const size_t dataAt = mFrame.bodySize() + sizeof command + sizeof record;
    auto out = mFrame.writer();
    wire::putTransaction(out, command, record, data, offsets);
    return dataAt;
}

size_t CommandQueue::putPathReply(const protocol::PathTicket& ticket, const protocol::TransactionRecord& record,
                                  std::span<const uint8_t> data, std::span<const uint32_t> offsets) {
    const uint32_t command = protocol::kCmdPathReply;
    noteFirst();
    const size_t dataAt = mFrame.bodySize() + sizeof command + sizeof ticket + sizeof record;
    auto out = mFrame.writer();
    wire::putTransaction(out, command, ticket, record, data, offsets);
    return dataAt;
}

}  // namespace binq
