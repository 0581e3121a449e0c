/*
 * Renders decoded values as plain or JSON text. Scalars have separate writers per format, while
 * intents share one field-walking routine that a Syntax parameterises with braces, separators and
 * key spelling. formatValues picks the per-value writer and frames the list: plain lines one after
 * another, or a JSON array with each element on its own line, indented two spaces.
 */
#include "decoder/ValueWriter.h"

#include "decoder/QuotedText.h"

namespace binq {

namespace {

// How the two formats spell a record's fields; the values are spelt alike.
struct Syntax {
    const char* recordOpen;   // before the first field
    const char* separator;    // between fields
    const char* recordClose;  // after the last field
    bool quoteKeys;
};

// The plain record opens with a space so an intent's fields follow its type word on the same line,
// as in intent action="a" data=null.
constexpr Syntax kPlainSyntax{" ", " ", "", false};
constexpr Syntax kJsonSyntax{"{", ",", "}", true};

void appendKey(const char* key, const Syntax& syntax, std::string* out) {
    if (syntax.quoteKeys) *out += std::string("\"") + key + "\":";
    else *out += std::string(key) + "=";
}

void appendString(const String16Value& text, std::string* out) {
    if (text) appendQuoted(*text, out);
    else *out += "null";
}

const char* kindWord(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::kNull: return "null";
    case ObjectKind::kLocal: return "local";
    case ObjectKind::kHandle: return "handle";
    case ObjectKind::kInvalid: break;
    }
    return "invalid";
}

void appendIntent(const IntentValue& intent, const Syntax& syntax, std::string* out) {
    struct Field {
        const char* key;
        const String16Value* text;  // null for the launch flags
    };
    const Field fields[] = {{"action", &intent.action}, {"data", &intent.data}, {"type", &intent.type},
                            {"launchFlags", nullptr},   {"component", &intent.component}};
    *out += syntax.recordOpen;
    for (const Field& field : fields) {
        // Comparing the pointer with the first field's key skips the separator only before the
        // first field.
        if (field.key != fields[0].key) *out += syntax.separator;
        appendKey(field.key, syntax, out);
        // An absent string prints as bare null in both formats. This is valid JSON and distinct
        // from "", which is an empty string.
        if (field.text) appendString(*field.text, out);
        else *out += std::to_string(intent.launchFlags);
    }
    *out += syntax.recordClose;
}

void appendPlain(const Value& value, std::string* out) {
    *out += valueTypeWord(value.type);
    switch (value.type) {
    case ValueType::kInt32: *out += " " + std::to_string(value.int32); break;
    case ValueType::kString16: *out += " "; appendString(value.text, out); break;
    // The null type has no payload, so the plain output is just the type word.
    case ValueType::kNull: break;
    case ValueType::kBinder:
        *out += std::string(" ") + kindWord(value.object.kind);
        // A null binder prints only its kind; a handle of 3 prints "binder handle 3".
        if (value.object.kind != ObjectKind::kNull) *out += " " + std::to_string(value.object.id);
        break;
    case ValueType::kIntent: appendIntent(value.intent, kPlainSyntax, out); break;
    }
    *out += "\n";
}

void appendJson(const Value& value, std::string* out) {
    *out += std::string("{\"type\":\"") + valueTypeWord(value.type) + "\",\"value\":";
    switch (value.type) {
    case ValueType::kInt32: *out += std::to_string(value.int32); break;
    case ValueType::kString16: appendString(value.text, out); break;
    case ValueType::kNull: *out += "null"; break;
    case ValueType::kBinder:
        *out += std::string("{\"kind\":\"") + kindWord(value.object.kind) + "\"";
        if (value.object.kind != ObjectKind::kNull) *out += ",\"id\":" + std::to_string(value.object.id);
        *out += "}";
        break;
    case ValueType::kIntent: appendIntent(value.intent, kJsonSyntax, out); break;
    }
    *out += "}";
}

}  // namespace

std::string formatValues(const std::vector<Value>& values, OutputFormat format) {
    std::string out;
    if (format == OutputFormat::kPlain) {
        for (const Value& value : values) appendPlain(value, &out);
        return out;
    }
    out += "[";
    for (size_t i = 0; i < values.size(); ++i) {
        // Two values produce "[", each element on its own line after two spaces with a comma after
        // the first, then "]". No values produce "[]" followed by a newline.
        out += i == 0 ? "\n  " : ",\n  ";
        appendJson(values[i], &out);
    }
    out += values.empty() ? "]\n" : "\n]\n";
    return out;
}

}  // namespace binq
