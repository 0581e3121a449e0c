/*
 * Parses a trace line by line into TraceCall records, checking each line against a fixed schema.
 * readTrace splits the text on newlines and hands each line to readCall. readCall parses the line
 * as JSON, then walks kFields in step with the object's members: names must match by position,
 * each value must pass typeFault for its Type, and a field with a store function copies its value
 * into the call. Members after the last entry of kFields are never looked at. The first failing
 * line stops the read, and its message names the line's 1-based number.
 */
#include "tracetool/TraceCall.h"

#include <cmath>
#include <cstdio>

#include "tracetool/JsonReader.h"
#include "tracetool/TraceTexts.h"

namespace binq::trace {

namespace {

using Kind = JsonValue::Kind;

// How a field's JSON value is checked: the OrNull forms also allow null, and kNames is an array of
// strings or null.
enum class Type { kCount, kCountOrNull, kMicros, kMicrosOrNull, kString, kStringOrNull, kNames };

// Every field of the schema in its place; those the tool has no use for are
// checked for their type only.
struct Field {
    const char* name;
    Type type;
    // Copies the checked value into the call; null for the fields that are only checked.
    void (*store)(const JsonValue& value, TraceCall* call);
};

// Called only after isCount has accepted the value, so the cast is exact: a whole number below
// 9e15 in magnitude.
int64_t count(const JsonValue& v) { return static_cast<int64_t>(v.number); }
std::optional<int64_t> countOrNull(const JsonValue& v) {
    return v.kind == Kind::kNull ? std::nullopt : std::optional<int64_t>(count(v));
}
std::optional<double> microsOrNull(const JsonValue& v) {
    return v.kind == Kind::kNull ? std::nullopt : std::optional<double>(v.number);
}
std::optional<std::string> stringOrNull(const JsonValue& v) {
    return v.kind == Kind::kNull ? std::nullopt : std::optional<std::string>(v.text);
}

// Order matters: readCall matches the i-th member of each line against the i-th entry here, so
// entries may only be appended, never reordered or inserted.
const Field kFields[] = {
    {"time", Type::kString, nullptr},
    {"sender_pid", Type::kCount, [](const JsonValue& v, TraceCall* c) { c->senderPid = count(v); }},
    {"sender_euid", Type::kCount, nullptr},
    {"receiver_pid", Type::kCountOrNull, [](const JsonValue& v, TraceCall* c) { c->receiverPid = countOrNull(v); }},
    {"handle", Type::kCount, [](const JsonValue& v, TraceCall* c) { c->handle = count(v); }},
    {"code", Type::kCount, [](const JsonValue& v, TraceCall* c) { c->code = count(v); }},
    {"flags", Type::kCount, [](const JsonValue& v, TraceCall* c) { c->flags = count(v); }},
    {"data_size", Type::kCount, [](const JsonValue& v, TraceCall* c) { c->dataSize = count(v); }},
    {"objects", Type::kCount, nullptr},
    {"status", Type::kCountOrNull, [](const JsonValue& v, TraceCall* c) { c->status = countOrNull(v); }},
    {"reply_size", Type::kCountOrNull, [](const JsonValue& v, TraceCall* c) { c->replySize = countOrNull(v); }},
    {"reply_objects", Type::kCountOrNull, nullptr},
    {"duration_us", Type::kMicrosOrNull, [](const JsonValue& v, TraceCall* c) { c->durationUs = microsOrNull(v); }},
    {"route", Type::kString, nullptr},
    {"sender_name", Type::kStringOrNull, [](const JsonValue& v, TraceCall* c) { c->senderName = stringOrNull(v); }},
    {"receiver_name", Type::kStringOrNull,
     [](const JsonValue& v, TraceCall* c) { c->receiverName = stringOrNull(v); }},
    {"services", Type::kNames,
     [](const JsonValue& v, TraceCall* c) {
         for (const JsonValue& name : v.elements) c->services.push_back(name.text);
     }},
    {"start_us", Type::kMicros, [](const JsonValue& v, TraceCall* c) { c->startUs = v.number; }},
    {"delivered_us", Type::kMicrosOrNull, [](const JsonValue& v, TraceCall* c) { c->deliveredUs = microsOrNull(v); }},
    {"answered_us", Type::kMicrosOrNull, [](const JsonValue& v, TraceCall* c) { c->answeredUs = microsOrNull(v); }},
};

bool isCount(const JsonValue& v) {
    // Judged by the number's source text, so 3 passes while 3.0 and 1e3 do not; the bound keeps it
    // under 2^53, below which every whole number is an exact double.
    return v.kind == Kind::kNumber && v.text.find_first_of(".eE") == std::string::npos && std::fabs(v.number) < 9e15;
}

// What the value of type must be, or null when it is that.
const char* typeFault(Type type, const JsonValue& v) {
    const bool null = v.kind == Kind::kNull;
    switch (type) {
    case Type::kCount: return isCount(v) ? nullptr : texts::kTypeCount;
    case Type::kCountOrNull: return null || isCount(v) ? nullptr : texts::kTypeCountOrNull;
    case Type::kMicros: return v.kind == Kind::kNumber ? nullptr : texts::kTypeMicros;
    case Type::kMicrosOrNull: return null || v.kind == Kind::kNumber ? nullptr : texts::kTypeMicrosOrNull;
    case Type::kString: return v.kind == Kind::kString ? nullptr : texts::kTypeString;
    case Type::kStringOrNull: return null || v.kind == Kind::kString ? nullptr : texts::kTypeStringOrNull;
    case Type::kNames:
        if (null) return nullptr;
        if (v.kind != Kind::kArray) return texts::kTypeNames;
        for (const JsonValue& name : v.elements)
            if (name.kind != Kind::kString) return texts::kTypeNames;
        return nullptr;
    }
    return nullptr;
}

template <typename... Args>
std::string formatted(const char* format, Args... args) {
    char text[256];
    // A message longer than 255 characters is cut off by snprintf, which still ends the text with
    // a NUL.
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

bool readCall(std::string_view text, TraceCall* call, std::string* error) {
    JsonValue line;
    // The JSON reader's own fault follows the not-JSON prefix.
    if (!readJson(text, &line, error)) {
        *error = texts::kNotJson + *error;
        return false;
    }
    // The comma expression sets the fault and returns false in one statement.
    if (line.kind != Kind::kObject) return *error = texts::kNotObject, false;
    size_t at = 0;
    for (const Field& field : kFields) {
        // A line with fewer members than the schema names the first field it lacks.
        if (at == line.members.size()) return *error = formatted(texts::kMissingField, field.name), false;
        const auto& [name, value] = line.members[at++];
        // at has already moved past this member, so it is the 1-based position: a wrong third
        // member reports field 3.
        if (name != field.name)
            return *error = formatted(texts::kWrongField, at, name.c_str(), field.name), false;
        if (const char* fault = typeFault(field.type, value))
            return *error = formatted(texts::kWrongType, field.name, fault), false;
        // Reached only after the type check, so each store may rely on the value's kind.
        if (field.store != nullptr) field.store(value, call);
    }
    return true;
}

}  // namespace

bool readTrace(std::string_view text, std::vector<TraceCall>* calls, std::string* error) {
    // calls is cleared first; after a failure it keeps the calls of the lines before the bad one.
    calls->clear();
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        // A final newline ends the last line without starting an empty one after it, and empty
        // text reads as no calls; an empty line anywhere else goes to readCall like any other.
        const size_t end = text.find('\n');
        const bool whole = end != std::string_view::npos;
        const std::string_view line = text.substr(0, whole ? end : text.size());
        // whole decides whether the newline is skipped too.
        text.remove_prefix(whole ? end + 1 : text.size());
        TraceCall call;
        call.line = number;
        std::string fault;
        if (!readCall(line, &call, &fault)) {
            // The driver ends every line it writes: one without its end was
            // cut, by a full disk or a copy made while it wrote.
            *error = texts::kLineNumber + std::to_string(number) + ": " + (whole ? "" : texts::kCutShort) + fault;
            return false;
        }
        calls->push_back(std::move(call));
    }
    return true;
}

}  // namespace binq::trace
