// The records of the driver protocol as they sit in a frame: the one place
// that knows how a transaction, a reply and the smaller records are laid out.
// The driver, the client connection and the tests all build and read frames
// through these.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "wire/ByteCursor.h"
#include "wire/Protocol.h"
#include "wire/SipHash.h"

namespace binq::wire {

// A transaction or reply as read from a frame. data and offsets point into
// the frame; offsets are raw bytes because they may be unaligned there.
struct TransactionView {
    protocol::TransactionRecord record{};
    std::span<const uint8_t> data;
    std::span<const uint8_t> offsetBytes;

    size_t objectCount() const { return offsetBytes.size() / sizeof(uint32_t); }
    uint32_t offset(size_t index) const;
    std::vector<uint32_t> offsets() const;
};

// Reads the record, data and offsets that follow a transaction or reply code.
// False on a truncated record or one above the protocol's caps.
[[nodiscard]] bool takeTransaction(ByteReader& in, TransactionView* out);

// Appends code, record, data and offsets. The record's sizes are set from
// data and offsets.
void putTransaction(ByteWriter& out, uint32_t code, protocol::TransactionRecord record,
                    std::span<const uint8_t> data, std::span<const uint32_t> offsets);
// The same with a path call's ticket between the code and the record, as
// kCmdPathReply carries it.
void putTransaction(ByteWriter& out, uint32_t code, const protocol::PathTicket& ticket,
                    protocol::TransactionRecord record, std::span<const uint8_t> data,
                    std::span<const uint32_t> offsets);

// A return or command with a fixed payload (or none).
template <typename T>
void putRecord(ByteWriter& out, uint32_t code, const T& payload) {
    out.put(code).put(payload);
}
inline void putCode(ByteWriter& out, uint32_t code) { out.put(code); }

// The object record at offset in data. False when it does not fit.
[[nodiscard]] bool objectAt(std::span<const uint8_t> data, uint32_t offset, protocol::ObjectRecord* out);
void setObjectAt(std::span<uint8_t> data, uint32_t offset, const protocol::ObjectRecord& object);

// The tag of a grant on a path: handle names node there. Only the driver and
// the serving process know the path's key.
uint64_t grantTag(const SipKey& key, uint32_t handle, uint64_t node);
// The tag of a caller's ticket for its seq'th call on a path. Only the
// driver and the caller know the key.
uint64_t ticketTag(const SipKey& key, uint64_t seq);

// A frame of returns or commands holding one record.
template <typename T>
std::vector<uint8_t> recordFrame(uint32_t code, const T& payload) {
    std::vector<uint8_t> frame;
    ByteWriter out(&frame);
    putRecord(out, code, payload);
    return frame;
}

}  // namespace binq::wire
