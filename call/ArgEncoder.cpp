#include "call/ArgEncoder.h"

#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "call/LenientInt.h"
#include "cli/Texts.h"
#include "platform/IBinder.h"
#include "platform/TextOutput.h"

namespace binq {

namespace {

struct IntentRecord {
    std::optional<std::string> action;
    std::optional<std::string> data;
    std::optional<std::string> type;
    int32_t launchFlags = 0;
    std::optional<std::string> component;
};

struct KeyValue {
    std::string_view key;
    std::optional<std::string_view> value;
};

// Splits KEY=VALUE the way two strtok_r calls with the delimiter "=" would,
// without writing into the argument: leading '=' are skipped, the key runs
// to the next '=', further '=' are skipped, and the value runs to the next
// '=' after that. No key: nullopt.
std::optional<KeyValue> splitKeyValue(std::string_view arg) {
    const size_t keyStart = arg.find_first_not_of('=');
    if (keyStart == std::string_view::npos) return std::nullopt;
    const size_t keyEnd = std::min(arg.find('=', keyStart), arg.size());
    KeyValue result{arg.substr(keyStart, keyEnd - keyStart), std::nullopt};
    const size_t valueStart = arg.find_first_not_of('=', keyEnd);
    if (valueStart != std::string_view::npos) {
        const size_t valueEnd = std::min(arg.find('=', valueStart), arg.size());
        result.value = arg.substr(valueStart, valueEnd - valueStart);
    }
    return result;
}

std::optional<std::string> toField(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Reads KEY=VALUE arguments from *cursor until one without a key (not
// consumed) or the end, and appends the record.
void encodeIntent(int argc, const char* const argv[], int* cursor, Parcel& data) {
    IntentRecord intent;
    for (; *cursor < argc; ++*cursor) {
        const std::optional<KeyValue> pair = splitKeyValue(argv[*cursor]);
        if (!pair) break;
        if (pair->key == "action") {
            intent.action = toField(pair->value);
        } else if (pair->key == "data") {
            intent.data = toField(pair->value);
        } else if (pair->key == "type") {
            intent.type = toField(pair->value);
        } else if (pair->key == "component") {
            intent.component = toField(pair->value);
        } else if (pair->key == "launchFlags") {
            // Without a value the flags go back to their default, as the
            // string fields go back to absent.
            intent.launchFlags = pair->value ? parseLenientInt32(std::string(*pair->value).c_str()) : 0;
        }
        // Any other key, "categories" included, leaves the record as it is.
    }
    const auto cString = [](const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; };
    (void)writeStringOrNull(data, cString(intent.action));
    (void)writeStringOrNull(data, cString(intent.data));
    (void)writeStringOrNull(data, cString(intent.type));
    (void)data.writeInt32(intent.launchFlags);
    (void)writeStringOrNull(data, cString(intent.component));
    (void)data.writeInt32(0);
    (void)data.writeInt32(-1);
}

}  // namespace

status_t writeStringOrNull(Parcel& parcel, const char* text) {
    if (text == nullptr) return parcel.writeInt32(-1);
    return parcel.writeString16(String16(text));
}

ArgFault encodeArguments(int argc, const char* const argv[], int* cursor, Parcel& data) {
    // Parcel writes only fail above the driver's size cap; the send then
    // fails and the result line shows it, so their statuses are not checked.
    while (*cursor < argc) {
        const char* keyword = argv[(*cursor)++];
        if (std::strcmp(keyword, "i32") == 0) {
            if (*cursor >= argc) return ArgFault::kNoInteger;
            (void)data.writeInt32(parseLenientInt32(argv[(*cursor)++]));
        } else if (std::strcmp(keyword, "s16") == 0) {
            if (*cursor >= argc) return ArgFault::kNoString;
            (void)data.writeString16(String16(argv[(*cursor)++]));
        } else if (std::strcmp(keyword, "null") == 0) {
            (void)data.writeStrongBinder(nullptr);
        } else if (std::strcmp(keyword, "intent") == 0) {
            encodeIntent(argc, argv, cursor, data);
        } else {
            return ArgFault::kUnknownType;
        }
    }
    return ArgFault::kNone;
}

std::string argFaultMessage(ArgFault fault, const char* word) {
    switch (fault) {
    case ArgFault::kNone: break;
    case ArgFault::kNoInteger: return texts::kNoInteger;
    case ArgFault::kNoString: return texts::kNoString;
    case ArgFault::kUnknownType: return texts::kUnknownOption + std::string(word);
    }
    return {};
}

bool encodeCallArguments(int argc, char* const argv[], Parcel& data) {
    const ArgFault fault = encodeArguments(argc, argv, &optind, data);
    if (fault == ArgFault::kNone) return true;
    aerr << texts::kToolPrefix << argFaultMessage(fault, argv[optind - 1]).c_str() << texts::kNewline;
    return false;
}

}  // namespace binq
