// The typed values a reply is decoded into, and the signature words that
// name them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace binq {

enum class ValueType { kInt32, kString16, kNull, kBinder, kIntent };

// The signature word for a type ("i32", "s16", ...) and back; nullopt for a
// word that names no type. Words are matched exactly.
const char* valueTypeWord(ValueType type);
std::optional<ValueType> valueTypeFromWord(std::string_view word);

// A UTF-16 string as sent, code unit for code unit; nullopt is the absent
// string (length -1), which is not the same as an empty one.
using String16Value = std::optional<std::u16string>;

// What an object line of the dump says a record is.
enum class ObjectKind { kNull, kLocal, kHandle, kInvalid };

struct ObjectRef {
    ObjectKind kind = ObjectKind::kInvalid;
    uint64_t id = 0;  // the local id or the handle; 0 for null and invalid
};

// The intent record, without its two trailing constants (0 and -1), which
// the decoder checks and drops.
struct IntentValue {
    String16Value action;
    String16Value data;
    String16Value type;
    int32_t launchFlags = 0;
    String16Value component;
};

// One decoded value; only the member its type names is meaningful.
struct Value {
    ValueType type = ValueType::kInt32;
    int32_t int32 = 0;
    String16Value text;
    ObjectRef object;
    IntentValue intent;
};

}  // namespace binq
