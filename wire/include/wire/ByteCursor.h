// Byte-level reading and writing of the driver protocol. Records travel in
// host byte order with no padding between them; the reader is the only place
// that checks a record against the bytes left, so a short or hostile frame is
// refused the same way wherever it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace binq::wire {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : mBytes(bytes) {}

    bool atEnd() const { return mPos == mBytes.size(); }
    size_t position() const { return mPos; }
    size_t remaining() const { return mBytes.size() - mPos; }

    // Copies the next sizeof(T) bytes into out. False, with nothing read,
    // when fewer are left.
    template <typename T>
    [[nodiscard]] bool take(T* out) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (sizeof(T) > remaining()) return false;
        std::memcpy(out, mBytes.data() + mPos, sizeof(T));
        mPos += sizeof(T);
        return true;
    }
    // The next size bytes, in place. False, with nothing read, when fewer
    // are left.
    [[nodiscard]] bool takeSpan(size_t size, std::span<const uint8_t>* out) {
        if (size > remaining()) return false;
        *out = mBytes.subspan(mPos, size);
        mPos += size;
        return true;
    }

private:
    std::span<const uint8_t> mBytes;
    size_t mPos = 0;
};

class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>* to) : mTo(to) {}

    // Makes room for more bytes at once, so a large record grows the buffer
    // one time rather than piece by piece.
    ByteWriter& reserve(size_t more) {
        mTo->reserve(mTo->size() + more);
        return *this;
    }

    template <typename T>
    ByteWriter& put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        return putBytes(&value, sizeof value);
    }
    ByteWriter& putBytes(const void* bytes, size_t size) {
        // Zero bytes may come from an empty vector's null data().
        if (size == 0) return *this;
        const size_t at = mTo->size();
        mTo->resize(at + size);
        std::memcpy(mTo->data() + at, bytes, size);
        return *this;
    }

private:
    std::vector<uint8_t>* mTo;
};

}  // namespace binq::wire
