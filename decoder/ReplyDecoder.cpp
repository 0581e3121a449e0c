/*
 * Decodes a reply by walking the dump's data from offset 0 with a ParcelCursor that holds a sorted
 * copy of the object lines. readValue turns each signature type into cursor reads, and readIntent
 * chains five field reads plus two end words. decodeReply drives this in signature order, prefixes
 * each reason with the value number, type word and start offset, then requires that no bytes
 * remain. Plain reads may not overlap any object record, and object reads need a listed object
 * exactly at the position.
 */
#include "decoder/ReplyDecoder.h"

#include <algorithm>
#include <cstdio>

namespace binq {

namespace {

// Always prints eight hex digits, so 24 prints as 0x00000018; the buffer also fits a full 16-digit
// value.
std::string hexOffset(size_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08zx", offset);
    return text;
}

// Used only in error text. kInvalid, and any value outside the enum, falls through to the generic
// phrase.
std::string describe(const ObjectRef& ref) {
    switch (ref.kind) {
    case ObjectKind::kNull: return "null";
    case ObjectKind::kLocal: return "local " + std::to_string(ref.id);
    case ObjectKind::kHandle: return "handle " + std::to_string(ref.id);
    case ObjectKind::kInvalid: break;
    }
    return "an object of unknown type";
}

// A read position over the dump. Each read either succeeds and moves on, or
// leaves the position alone and says why in mError.
class ParcelCursor {
public:
    // The cursor keeps a reference to dump.data, so the dump must outlive it. The objects are
    // copied and sorted because firstObjectEndingAfter binary-searches them by offset.
    explicit ParcelCursor(const ParcelDump& dump) : mData(dump.data), mObjects(dump.objects) {
        std::sort(mObjects.begin(), mObjects.end(),
                  [](const ObjectLine& a, const ObjectLine& b) { return a.offset < b.offset; });
    }

    size_t position() const { return mPos; }
    size_t remaining() const { return mData.size() - mPos; }
    const std::string& error() const { return mError; }

    bool readInt32(int32_t* out) {
        if (!checkPlain(4)) return false;
        *out = static_cast<int32_t>(wordAt(mPos));
        mPos += 4;
        return true;
    }

    bool readString(String16Value* out) {
        int32_t length;
        if (!readInt32(&length)) return false;
        if (length == -1) {
            *out = std::nullopt;
            return true;
        }
        // start points back at the length word, so every failure below leaves the cursor where the
        // string began.
        const size_t start = mPos - 4;
        if (length < 0) return failAndRewind(start, "negative string length " + std::to_string(length));
        // 64-bit arithmetic: a length near INT32_MAX must not wrap.
        const uint64_t units = static_cast<uint64_t>(length) + 1;
        // The unit count includes the zero terminator, each unit is two bytes, and the total is
        // rounded up to four. Length 2 gives 3 units, 6 bytes, padded to 8; length 3 gives 4
        // units, 8 bytes, also padded to 8.
        const uint64_t padded = (units * 2 + 3) & ~uint64_t{3};
        if (padded > remaining())
            return failAndRewind(start, "string of " + std::to_string(length) + " code units runs past the end (" +
                                            std::to_string(remaining()) + " bytes left)");
        if (!checkPlain(static_cast<size_t>(padded))) return failAndRewind(start, mError);
        std::u16string text(static_cast<size_t>(length), u'\0');
        for (size_t i = 0; i < text.size(); ++i) text[i] = unitAt(mPos + 2 * i);
        if (unitAt(mPos + 2 * text.size()) != 0) return failAndRewind(start, "string lacks its zero terminator");
        mPos += static_cast<size_t>(padded);
        *out = std::move(text);
        return true;
    }

    bool readObject(ObjectRef* out) {
        // The object must start exactly at the position. An object that only covers the position,
        // or one further on, is refused, and a failure never moves the cursor.
        const auto object = firstObjectEndingAfter(mPos);
        if (object == mObjects.end() || object->offset != mPos || remaining() < kObjectRecordSize)
            return fail("expected an object, the dump lists none here");
        *out = object->ref;
        mPos += kObjectRecordSize;
        return true;
    }

private:
    // Plain data may neither overlap an object record nor run past the end.
    bool checkPlain(size_t size) {
        if (size > remaining())
            return fail("needs " + std::to_string(size) + " bytes, " + std::to_string(remaining()) + " left");
        // Example with objects at 0x18 and 0x40: at 0x1e the object at 0x18 still ends after it
        // (at 0x30), so a 4-byte read is refused. At 0x30 the search finds the object at 0x40, and
        // 4 bytes end at 0x34, so the read passes.
        const auto object = firstObjectEndingAfter(mPos);
        if (object != mObjects.end() && object->offset < mPos + size)
            return fail("expected plain data, found the object at " + hexOffset(object->offset));
        return true;
    }
    // Objects never overlap, so sorted by offset they are sorted by end too.
    std::vector<ObjectLine>::const_iterator firstObjectEndingAfter(size_t at) const {
        return std::partition_point(mObjects.begin(), mObjects.end(), [at](const ObjectLine& object) {
            return object.offset + kObjectRecordSize <= at;
        });
    }
    uint32_t wordAt(size_t at) const {
        // Reads little-endian. The top byte is widened to uint32_t first, because the other bytes
        // promote to int, and shifting a byte of 0x80 or more left by 24 does not fit a signed
        // int.
        return mData[at] | mData[at + 1] << 8 | mData[at + 2] << 16 | static_cast<uint32_t>(mData[at + 3]) << 24;
    }
    char16_t unitAt(size_t at) const {
        return static_cast<char16_t>(mData[at] | mData[at + 1] << 8);
    }
    bool fail(std::string why) {
        mError = std::move(why);
        return false;
    }
    bool failAndRewind(size_t start, std::string why) {
        mPos = start;
        return fail(std::move(why));
    }

    const std::vector<uint8_t>& mData;
    std::vector<ObjectLine> mObjects;  // sorted by offset
    size_t mPos = 0;
    std::string mError;
};

// The record ends with two constants; other words there mean the signature
// and the data have parted ways.
bool readIntent(ParcelCursor& cursor, IntentValue* out, std::string* why) {
    // Prefixes the cursor's reason with the field name, as in "type: needs 4 bytes, 2 left". The
    // first failure stops the chain, but fields read before it stay consumed.
    const auto field = [&](const char* name, bool ok) {
        if (!ok) *why = std::string(name) + ": " + cursor.error();
        return ok;
    };
    if (!field("action", cursor.readString(&out->action)) || !field("data", cursor.readString(&out->data)) ||
        !field("type", cursor.readString(&out->type)) ||
        !field("launch flags", cursor.readInt32(&out->launchFlags)) ||
        !field("component", cursor.readString(&out->component)))
        return false;
    // Saved so the message names where the end words begin.
    const size_t tail = cursor.position();
    int32_t first = 0, second = 0;
    if (!field("end words", cursor.readInt32(&first) && cursor.readInt32(&second))) return false;
    if (first != 0 || second != -1) {
        *why = "expected the end words 0 -1 at " + hexOffset(tail) + ", found " + std::to_string(first) + " " +
               std::to_string(second);
        return false;
    }
    return true;
}

bool readValue(ParcelCursor& cursor, ValueType type, Value* out, std::string* why) {
    out->type = type;
    bool ok = false;
    switch (type) {
    case ValueType::kInt32: ok = cursor.readInt32(&out->int32); break;
    case ValueType::kString16: ok = cursor.readString(&out->text); break;
    case ValueType::kBinder:
    case ValueType::kNull: ok = cursor.readObject(&out->object); break;
    // Returns directly because readIntent writes its own field-prefixed reason.
    case ValueType::kIntent: return readIntent(cursor, &out->intent, why);
    }
    if (!ok) {
        *why = cursor.error();
        return false;
    }
    // Only object types are checked here, since out->object keeps its default kInvalid for every
    // other type.
    if (out->object.kind == ObjectKind::kInvalid && (type == ValueType::kBinder || type == ValueType::kNull)) {
        *why = "the object record is of an unknown type";
        return false;
    }
    // A binder slot accepts a null object, but a null slot accepts nothing else.
    if (type == ValueType::kNull && out->object.kind != ObjectKind::kNull) {
        *why = "expected a null object, found " + describe(out->object);
        return false;
    }
    return true;
}

}  // namespace

bool decodeReply(const ParcelDump& dump, const std::vector<ValueType>& signature, std::vector<Value>* out,
                 std::string* error) {
    out->clear();
    ParcelCursor cursor(dump);
    for (size_t i = 0; i < signature.size(); ++i) {
        // Captured before the read so the message names where the value began, as in "value 2
        // (s16) at 0x00000004: string lacks its zero terminator".
        const size_t start = cursor.position();
        Value value;
        std::string why;
        if (!readValue(cursor, signature[i], &value, &why)) {
            *error = "value " + std::to_string(i + 1) + " (" + valueTypeWord(signature[i]) + ") at " +
                     hexOffset(start) + ": " + why;
            return false;
        }
        out->push_back(std::move(value));
    }
    // Every byte must be used, so a signature shorter than the reply fails here.
    if (cursor.remaining() != 0) {
        *error = std::to_string(cursor.remaining()) + " bytes left over at " + hexOffset(cursor.position()) +
                 " after the last value";
        return false;
    }
    return true;
}

}  // namespace binq
