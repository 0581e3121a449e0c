/*
 * Reads and writes transaction records in frames and makes the keyed tags for path grants and
 * tickets. takeTransaction checks the caps before taking data and offsets as views into the frame,
 * and TransactionView reads offsets from those possibly unaligned bytes. putTransaction sets the
 * record's sizes from the spans it appends, so the counts match what follows.
 */
#include "wire/Records.h"

#include <cstring>

namespace binq::wire {

using namespace protocol;

uint32_t TransactionView::offset(size_t index) const {
    uint32_t value = 0;
    std::memcpy(&value, offsetBytes.data() + index * sizeof value, sizeof value);
    return value;
}

std::vector<uint32_t> TransactionView::offsets() const {
    std::vector<uint32_t> out(objectCount());
    // The empty check is there because an empty vector's data() may be null. offsetBytes from
    // takeTransaction holds exactly four bytes per offset.
    if (!out.empty()) std::memcpy(out.data(), offsetBytes.data(), offsetBytes.size());
    return out;
}

bool takeTransaction(ByteReader& in, TransactionView* out) {
    if (!in.take(&out->record)) return false;
    const TransactionRecord& r = out->record;
    // The caps are checked before any span is taken. On false, the record has still been taken
    // from the reader and written to out.
    if (r.dataSize > kMaxDataSize || r.objectCount > kMaxObjects) return false;
    return in.takeSpan(r.dataSize, &out->data) &&
           in.takeSpan(size_t{r.objectCount} * sizeof(uint32_t), &out->offsetBytes);
}

namespace {

void putRecordAndData(ByteWriter& out, TransactionRecord record, std::span<const uint8_t> data,
                      std::span<const uint32_t> offsets) {
    record.dataSize = static_cast<uint32_t>(data.size());
    record.objectCount = static_cast<uint32_t>(offsets.size());
    out.put(record).putBytes(data.data(), data.size()).putBytes(offsets.data(), offsets.size_bytes());
}

}  // namespace

void putTransaction(ByteWriter& out, uint32_t code, TransactionRecord record, std::span<const uint8_t> data,
                    std::span<const uint32_t> offsets) {
    out.reserve(sizeof code + sizeof record + data.size() + offsets.size_bytes());
    // put returns the writer, so the chain appends code, record, data, then offsets in that order.
    putRecordAndData(out.put(code), record, data, offsets);
}

void putTransaction(ByteWriter& out, uint32_t code, const PathTicket& ticket, TransactionRecord record,
                    std::span<const uint8_t> data, std::span<const uint32_t> offsets) {
    out.reserve(sizeof code + sizeof ticket + sizeof record + data.size() + offsets.size_bytes());
    putRecordAndData(out.put(code).put(ticket), record, data, offsets);
}

bool objectAt(std::span<const uint8_t> data, uint32_t offset, ObjectRecord* out) {
    // Testing offset first keeps the subtraction from wrapping. With 30 data bytes, offset 8
    // leaves 22, short of the 24-byte record.
    if (offset > data.size() || data.size() - offset < sizeof *out) return false;
    std::memcpy(out, data.data() + offset, sizeof *out);
    return true;
}

void setObjectAt(std::span<uint8_t> data, uint32_t offset, const ObjectRecord& object) {
    // There is no bounds check here: offset must leave room for the whole record, as objectAt
    // confirms.
    std::memcpy(data.data() + offset, &object, sizeof object);
}

uint64_t grantTag(const SipKey& key, uint32_t handle, uint64_t node) {
    // The purpose word keeps a tag from being read as any other message the
    // key might one day sign.
    constexpr uint32_t kGrantPurpose = 0x544e5247;  // "GRNT"
    // Sixteen bytes in host order: node, then handle, then the purpose word.
    uint8_t message[sizeof node + sizeof handle + sizeof kGrantPurpose];
    std::memcpy(message, &node, sizeof node);
    std::memcpy(message + sizeof node, &handle, sizeof handle);
    std::memcpy(message + sizeof node + sizeof handle, &kGrantPurpose, sizeof kGrantPurpose);
    return sipHash24(key, message);
}

uint64_t ticketTag(const SipKey& key, uint64_t seq) {
    constexpr uint32_t kTicketPurpose = 0x544b4354;  // "TCKT"
    // Twelve bytes: seq, then the purpose word.
    uint8_t message[sizeof seq + sizeof kTicketPurpose];
    std::memcpy(message, &seq, sizeof seq);
    std::memcpy(message + sizeof seq, &kTicketPurpose, sizeof kTicketPurpose);
    // Never 0, which an await word holds when no call waits.
    const uint64_t tag = sipHash24(key, message);
    return tag == 0 ? 1 : tag;
}

}  // namespace binq::wire
