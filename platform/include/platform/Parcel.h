// The message buffer of a binder call: little-endian 32-bit aligned data plus
// the object references embedded in it, each known by the offset of its
// record and held by a strong reference while the parcel lives.
//
// A parcel is only a buffer: it never talks to the driver. The process's
// connection fills in the records' driver-side values when it sends a parcel
// and resolves them into references when it receives one.
//
// Writes append at the end. Reads advance a read position and are
// bounds-checked: a read past the end, or of an object that is not listed as
// one, fails and leaves its output untouched. Byte layout: docs/parcel.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/IBinder.h"
#include "platform/RefBase.h"
#include "platform/Status.h"
#include "platform/String16.h"

namespace binq {

class TextOutput;

class Parcel {
public:
    Parcel() = default;
    ~Parcel();
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;
    // Moving hands over the data, the references and the received buffer.
    Parcel(Parcel&& other) noexcept;
    Parcel& operator=(Parcel&&) = delete;

    // The interface token that starts every call of a typed interface.
    [[nodiscard]] status_t writeInterfaceToken(const String16& interface);
    [[nodiscard]] status_t writeInt32(int32_t value);
    [[nodiscard]] status_t writeString16(const String16& text);
    // Writes the length -1 and no units: a string that is absent.
    [[nodiscard]] status_t writeNullString16();
    // A null reference is written as a null object record.
    [[nodiscard]] status_t writeStrongBinder(const sp<IBinder>& binder);

    [[nodiscard]] status_t readInt32(int32_t* out) const;
    // Absent strings read as std::nullopt.
    [[nodiscard]] status_t readString16(std::optional<String16>* out) const;
    // Returns the empty string for an absent string or any read failure.
    String16 readString16() const;
    [[nodiscard]] status_t readStrongBinder(sp<IBinder>* out) const;
    [[nodiscard]] status_t readInterfaceToken(String16* out) const;

    // Renders the parcel as text; see docs/parcel.md. Writes no final newline.
    void print(TextOutput& to, uint32_t flags) const;

    const uint8_t* data() const { return mData.data(); }
    size_t dataSize() const { return mData.size(); }
    const std::vector<uint32_t>& objectOffsets() const { return mObjects; }
    // The reference of each object record, in the order of objectOffsets();
    // null for a null reference and for a received record that named
    // nothing this process may hold.
    const std::vector<sp<IBinder>>& objectReferences() const { return mReferences; }
    size_t dataPosition() const { return mReadPos; }
    void setDataPosition(size_t pos) const { mReadPos = pos; }

    // A failed call leaves its status here; print shows it.
    status_t errorStatus() const { return mError; }
    void setErrorStatus(status_t status) { mError = status; }

    // Makes this parcel an empty one, letting go of any received buffer.
    void reset();
    // Adopts received data with its object offsets (ascending) and the
    // reference each record resolved to. buffer is held until the parcel is
    // reset or destroyed: whoever received the data learns then that it may
    // be given back. Offsets are bounds-checked again on every read.
    void adoptReceived(std::vector<uint8_t> data, std::vector<uint32_t> objects,
                       std::vector<sp<IBinder>> references, sp<RefBase> buffer);
    // Copies data and objects, holding the objects' references. Fails with
    // kBadValue, copying nothing, when a record of other names no object.
    [[nodiscard]] status_t appendFrom(const Parcel& other);

private:
    void writeAligned(const void* bytes, size_t count);
    const uint8_t* readInPlace(size_t count) const;
    // Whether the record at offset is a null reference.
    bool isNullRecord(uint32_t offset) const;

    std::vector<uint8_t> mData;
    std::vector<uint32_t> mObjects;
    std::vector<sp<IBinder>> mReferences;
    mutable size_t mReadPos = 0;
    status_t mError = kOk;
    sp<RefBase> mBuffer;
};

}  // namespace binq
