#include "platform/Parcel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/IBinder.h"
#include "platform/TextOutput.h"
#include "platform/BinderProxy.h"
#include "wire/Protocol.h"

namespace binq {

namespace {
// Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8, and 0 stays 0.
constexpr size_t pad4(size_t n) { return (n + 3) & ~size_t{3}; }
}  // namespace

Parcel::~Parcel() { reset(); }

// The moved-from parcel gets its read position and error reset explicitly, to 0 and kOk.
Parcel::Parcel(Parcel&& other) noexcept
    : mData(std::move(other.mData)),
      mObjects(std::move(other.mObjects)),
      mReferences(std::move(other.mReferences)),
      mReadPos(std::exchange(other.mReadPos, 0)),
      mError(std::exchange(other.mError, kOk)),
      mBuffer(std::move(other.mBuffer)) {}

void Parcel::reset() {
    mData.clear();
    mObjects.clear();
    // References go before the buffer that carried them: a handle taken for
    // this parcel is then held by its proxy when the buffer is given back.
    mReferences.clear();
    mBuffer.clear();
    mReadPos = 0;
    mError = kOk;
}

// Installs a received payload. The references vector is resized to one entry per object, so
// readStrongBinder can index it by object position. The buffer holder is kept until reset, which
// is when the received buffer is given back.
void Parcel::adoptReceived(std::vector<uint8_t> data, std::vector<uint32_t> objects,
                           std::vector<sp<IBinder>> references, sp<RefBase> buffer) {
    reset();
    mData = std::move(data);
    mObjects = std::move(objects);
    mReferences = std::move(references);
    mReferences.resize(mObjects.size());
    mBuffer = std::move(buffer);
}

// Grows the data by the padded length. The bytes resize adds are zero, so writing 6 bytes adds 8,
// and the last 2 are zero.
void Parcel::writeAligned(const void* bytes, size_t count) {
    const size_t at = mData.size();
    mData.resize(at + pad4(count));
    if (count > 0) std::memcpy(mData.data() + at, bytes, count);
}

status_t Parcel::writeInt32(int32_t value) {
    writeAligned(&value, sizeof value);
    return kOk;
}

status_t Parcel::writeString16(const String16& text) {
    // Layout is an int32 length in char16 units, then the units, a zero terminator and padding.
    // For "ab" that is 4 bytes, then 6 bytes padded to 8, for 12 in all. The bound keeps the
    // length and the byte count within int32.
    if (text.size() > static_cast<size_t>(INT32_MAX) / 2 - 1) return kTooLarge;
    const int32_t length = static_cast<int32_t>(text.size());
    writeAligned(&length, sizeof length);
    const size_t at = mData.size();
    const size_t bytes = (text.size() + 1) * sizeof(char16_t);
    mData.resize(at + pad4(bytes));  // zero-filled: the terminator and padding
    std::memcpy(mData.data() + at, text.data(), text.size() * sizeof(char16_t));
    return kOk;
}

// A null string is length -1 with no body, which readString16 reads back as nullopt.
status_t Parcel::writeNullString16() { return writeInt32(-1); }

status_t Parcel::writeInterfaceToken(const String16& interface) { return writeString16(interface); }

status_t Parcel::writeStrongBinder(const sp<IBinder>& binder) {
    // The record's kind is known here; a local object's id is not, as only
    // the connection publishes objects. It fills the id in when it sends.
    protocol::ObjectRecord record{};
    record.type = protocol::kObjectBinder;
    // A local object is written as kObjectBinder with value 0, the same bytes as a null reference.
    // Only its entry in mReferences tells the two apart.
    if (const BinderProxy* proxy = binder != nullptr ? binder->remoteProxy() : nullptr) {
        record.type = protocol::kObjectHandle;
        record.value = proxy->handle();
    }
    // The offset is taken before the write, so it points at the record's start. Successive writes
    // add offsets in ascending order.
    mObjects.push_back(static_cast<uint32_t>(mData.size()));
    mReferences.push_back(binder);
    writeAligned(&record, sizeof record);
    return kOk;
}

status_t Parcel::appendFrom(const Parcel& other) {
    for (size_t i = 0; i < other.mObjects.size(); ++i) {
        // An object that has no reference and is not a null record cannot be carried over, so
        // nothing is appended.
        if (other.mReferences[i] == nullptr && !other.isNullRecord(other.mObjects[i])) return kBadValue;
    }
    const size_t base = mData.size();
    mData.insert(mData.end(), other.mData.begin(), other.mData.end());
    mData.resize(pad4(mData.size()));
    // Offsets are shifted by the old size; with base 12, offset 4 becomes 16.
    for (const uint32_t offset : other.mObjects) mObjects.push_back(static_cast<uint32_t>(base + offset));
    mReferences.insert(mReferences.end(), other.mReferences.begin(), other.mReferences.end());
    return kOk;
}

bool Parcel::isNullRecord(uint32_t offset) const {
    protocol::ObjectRecord record{};
    // Written so that offset plus the record size cannot overflow.
    if (offset > mData.size() || mData.size() - offset < sizeof record) return false;
    std::memcpy(&record, mData.data() + offset, sizeof record);
    return record.type == protocol::kObjectBinder && record.value == 0;
}

// Returns count bytes at the position and advances by the padded length, clamped to the data's
// end. Reading 6 of 7 bytes from position 0 leaves the position at 7. A failed read does not move
// it.
const uint8_t* Parcel::readInPlace(size_t count) const {
    if (mReadPos > mData.size() || count > mData.size() - mReadPos) return nullptr;
    const uint8_t* at = mData.data() + mReadPos;
    mReadPos = std::min(mData.size(), mReadPos + pad4(count));
    return at;
}

status_t Parcel::readInt32(int32_t* out) const {
    const uint8_t* at = readInPlace(sizeof(int32_t));
    if (at == nullptr) return kNotEnoughData;
    std::memcpy(out, at, sizeof(int32_t));
    return kOk;
}

status_t Parcel::readString16(std::optional<String16>* out) const {
    const size_t start = mReadPos;
    int32_t length;
    if (readInt32(&length) != kOk) return kNotEnoughData;
    if (length == -1) {
        *out = std::nullopt;
        return kOk;
    }
    const size_t units = static_cast<size_t>(length) + 1;  // with terminator
    // Negative lengths other than -1 are rejected. For "ab", units is 3, so 6 bytes are read and
    // the position moves 8.
    const uint8_t* at = (length < 0) ? nullptr : readInPlace(units * sizeof(char16_t));
    char16_t terminator = 1;
    if (at != nullptr) std::memcpy(&terminator, at + (units - 1) * sizeof(char16_t), sizeof terminator);
    // A missing body or a nonzero terminator restores the position to before the length.
    if (at == nullptr || terminator != 0) {
        mReadPos = start;
        return kBadValue;
    }
    std::u16string text(static_cast<size_t>(length), u'\0');
    std::memcpy(text.data(), at, text.size() * sizeof(char16_t));
    *out = String16(std::move(text));
    return kOk;
}

String16 Parcel::readString16() const {
    std::optional<String16> text;
    // Both an absent string and a failed read yield an empty string.
    if (readString16(&text) != kOk || !text) return String16();
    return *std::move(text);
}

status_t Parcel::readInterfaceToken(String16* out) const {
    const size_t start = mReadPos;
    std::optional<String16> text;
    const status_t status = readString16(&text);
    if (status != kOk) return status;
    if (!text) {
        // An absent string is no token: like every failed read, it leaves
        // the position where it was.
        mReadPos = start;
        return kBadValue;
    }
    *out = *std::move(text);
    return kOk;
}

status_t Parcel::readStrongBinder(sp<IBinder>* out) const {
    // Only records listed as objects may be read as references, so plain
    // data can never be turned into someone else's handle.
    const auto listed = std::lower_bound(mObjects.begin(), mObjects.end(), mReadPos);
    if (listed == mObjects.end() || *listed != mReadPos) return kBadValue;
    const size_t index = static_cast<size_t>(listed - mObjects.begin());
    const size_t start = mReadPos;
    if (readInPlace(sizeof(protocol::ObjectRecord)) == nullptr) return kNotEnoughData;
    // A null record yields a null reference with kOk; a record with no reference that is not null
    // fails.
    if (mReferences[index] != nullptr || isNullRecord(*listed)) {
        *out = mReferences[index];
        return kOk;
    }
    mReadPos = start;
    return kBadValue;
}

void Parcel::print(TextOutput& to, uint32_t /*flags*/) const {
    char line[160];
    int n;
    // Prints a summary, then a dump of 16 bytes per row. Each row shows four 32-bit words in host
    // byte order, then the row's printable characters, then one line per object record.
    if (mError != kOk) {
        n = std::snprintf(line, sizeof line, "Parcel(status %d %s, %zu bytes, %zu objects)", mError,
                          statusName(mError), mData.size(), mObjects.size());
    } else {
        n = std::snprintf(line, sizeof line, "Parcel(%zu bytes, %zu objects)", mData.size(), mObjects.size());
    }
    to.write(line, static_cast<size_t>(n));
    for (size_t row = 0; row < mData.size(); row += 16) {
        const size_t end = std::min(mData.size(), row + 16);
        n = std::snprintf(line, sizeof line, "\n  0x%08zx:", row);
        to.write(line, static_cast<size_t>(n));
        size_t width = 0;  // of the hex columns written so far
        for (size_t word = row; word < end; word += 4) {
            if (word + 4 <= end) {
                uint32_t value;
                std::memcpy(&value, mData.data() + word, sizeof value);
                n = std::snprintf(line, sizeof line, " %08x", value);
            } else {
                // A short final word shows its bytes in memory order.
                n = std::snprintf(line, sizeof line, " ");
                for (size_t b = word; b < end; ++b)
                    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02x", mData[b]);
            }
            to.write(line, static_cast<size_t>(n));
            width += static_cast<size_t>(n);
        }
        // Short rows are padded so the character column always lines up.
        static constexpr char kSpaces[] = "                                    ";
        // A full word takes 9 characters, so short rows are topped up to the length of kSpaces.
        if (width < sizeof kSpaces - 1) to.write(kSpaces, sizeof kSpaces - 1 - width);
        to.write(" '", 2);
        for (size_t b = row; b < end; ++b) {
            const char c = static_cast<char>(mData[b]);
            // Bytes outside printable ASCII show as '.'.
            to.write((mData[b] >= 0x20 && mData[b] < 0x7F) ? &c : ".", 1);
        }
        to.write("'", 1);
    }
    for (const uint32_t offset : mObjects) {
        protocol::ObjectRecord record{};
        // An offset past the data leaves the record zeroed, so it prints as null.
        if (offset <= mData.size() && mData.size() - offset >= sizeof record)
            std::memcpy(&record, mData.data() + offset, sizeof record);
        if (record.type == protocol::kObjectBinder && record.value == 0) {
            n = std::snprintf(line, sizeof line, "\n  object at 0x%08x: null", offset);
        } else if (record.type == protocol::kObjectBinder) {
            n = std::snprintf(line, sizeof line, "\n  object at 0x%08x: local %llu", offset,
                              static_cast<unsigned long long>(record.value));
        } else if (record.type == protocol::kObjectHandle) {
            n = std::snprintf(line, sizeof line, "\n  object at 0x%08x: handle %llu", offset,
                              static_cast<unsigned long long>(record.value));
        } else {
            n = std::snprintf(line, sizeof line, "\n  object at 0x%08x: invalid", offset);
        }
        to.write(line, static_cast<size_t>(n));
    }
}

}  // namespace binq
