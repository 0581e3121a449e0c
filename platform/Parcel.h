// The message buffer of a binder call: little-endian 32-bit aligned data plus
// the offsets of the object references embedded in it.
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
    // Moving hands over the received buffer, if any.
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
    size_t dataPosition() const { return mReadPos; }
    void setDataPosition(size_t pos) const { mReadPos = pos; }

    // A failed call leaves its status here; print shows it.
    status_t errorStatus() const { return mError; }
    void setErrorStatus(status_t status) { mError = status; }

    // Makes this parcel an empty one, giving back any received buffer.
    void reset();
    // Adopts a received buffer. The driver's buffer is given back when the
    // parcel is reset or destroyed. Offsets are trusted to be validated by
    // the driver but are still bounds-checked on read.
    void adoptReceived(std::vector<uint8_t> data, std::vector<uint32_t> objects, uint64_t bufferId);
    // Copies data and objects, holding the objects' references.
    [[nodiscard]] status_t appendFrom(const Parcel& other);

private:
    void writeAligned(const void* bytes, size_t count);
    const uint8_t* readInPlace(size_t count) const;
    [[nodiscard]] status_t writeObject(const sp<IBinder>& binder);

    std::vector<uint8_t> mData;
    std::vector<uint32_t> mObjects;
    // References written into the parcel stay alive until it is sent.
    std::vector<sp<IBinder>> mHeld;
    mutable size_t mReadPos = 0;
    status_t mError = kOk;
    uint64_t mBufferId = 0;
};

}  // namespace binq
