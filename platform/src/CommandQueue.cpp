#include "CommandQueue.h"

#include "wire/Records.h"

namespace binq {

size_t CommandQueue::putTransaction(uint32_t command, const protocol::TransactionRecord& record,
                                    std::span<const uint8_t> data, std::span<const uint32_t> offsets) {
    const size_t dataAt = mFrame.bodySize() + sizeof command + sizeof record;
    auto out = mFrame.writer();
    wire::putTransaction(out, command, record, data, offsets);
    return dataAt;
}

size_t CommandQueue::putPathReply(const protocol::PathTicket& ticket, protocol::TransactionRecord record,
                                  std::span<const uint8_t> data, std::span<const uint32_t> offsets) {
    const uint32_t command = protocol::kCmdPathReply;
    const size_t dataAt = mFrame.bodySize() + sizeof command + sizeof ticket + sizeof record;
    record.dataSize = static_cast<uint32_t>(data.size());
    record.objectCount = static_cast<uint32_t>(offsets.size());
    auto out = mFrame.writer();
    out.put(command).put(ticket).put(record).putBytes(data.data(), data.size());
    out.putBytes(offsets.data(), offsets.size_bytes());
    return dataAt;
}

}  // namespace binq
