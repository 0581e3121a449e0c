// A small reader of JSON text (RFC 8259), enough for the trace's lines:
// objects keep their members in order, numbers keep their text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace binq::trace {

struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;  // a string's value (UTF-8), or a number as written
    std::vector<JsonValue> elements;
    std::vector<std::pair<std::string, JsonValue>> members;  // in order
};

// Reads text as one JSON value with optional white space around it. Returns
// false with the fault and where it is in *error when it is not that.
[[nodiscard]] bool readJson(std::string_view text, JsonValue* out, std::string* error);

}  // namespace binq::trace
