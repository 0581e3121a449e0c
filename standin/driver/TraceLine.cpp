#include "driver/TraceLine.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>

#include "wire/JsonText.h"

namespace binq::driver {

namespace {

// UTC, to the microsecond: "2026-12-09T03:12:02.123456Z", or with
// dateAndZone false only "03:12:02.123456".
std::string formatTime(int64_t wallNs, bool dateAndZone) {
    const time_t seconds = static_cast<time_t>(wallNs / 1000000000);
    const long micros = static_cast<long>((wallNs % 1000000000) / 1000);
    tm parts{};
    gmtime_r(&seconds, &parts);
    char text[48];
    const size_t n = strftime(text, sizeof text, dateAndZone ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", &parts);
    std::snprintf(text + n, sizeof text - n, ".%06ld%s", micros, dateAndZone ? "Z" : "");
    return text;
}

// Microseconds with three decimals: nanoseconds, exactly.
std::string formatMicros(int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64 ".%03" PRId64, ns / 1000, ns % 1000);
    return text;
}

template <typename T>
std::string numberOrNull(bool present, T value) {
    return present ? std::to_string(value) : "null";
}

std::string microsOrNull(const std::optional<int64_t>& ns) { return ns ? formatMicros(*ns) : "null"; }

std::string stringOrNull(const std::string& text) {
    if (text.empty()) return "null";
    std::string quoted;
    wire::appendJsonString(text, &quoted);
    return quoted;
}

// "name[pid]", or "pid PID" when the name is unknown.
std::string processLabel(const std::string& name, pid_t pid) {
    return name.empty() ? "pid " + std::to_string(pid) : name + "[" + std::to_string(pid) + "]";
}

}  // namespace

std::string jsonLine(const TraceEntry& e) {
    const CallSeen& c = e.call;
    const bool replied = e.replySize.has_value();
    std::string line = "{\"time\":\"" + formatTime(e.wallNs, true) + "\"";
    line += ",\"sender_pid\":" + std::to_string(c.senderPid);
    line += ",\"sender_euid\":" + std::to_string(c.senderEuid);
    line += ",\"receiver_pid\":" + numberOrNull(c.receiverPid != 0, c.receiverPid);
    line += ",\"handle\":" + std::to_string(c.handle);
    line += ",\"code\":" + std::to_string(c.code);
    line += ",\"flags\":" + std::to_string(c.flags);
    line += ",\"data_size\":" + std::to_string(c.dataSize);
    line += ",\"objects\":" + std::to_string(c.objectCount);
    line += ",\"status\":" + numberOrNull(e.status.has_value(), e.status.value_or(0));
    line += ",\"reply_size\":" + numberOrNull(replied, e.replySize.value_or(0));
    line += ",\"reply_objects\":" + numberOrNull(replied, e.replyObjects);
    line += ",\"duration_us\":" + (e.status ? formatMicros(e.durationNs) : std::string("null"));
    line += ",\"route\":\"" + std::string(e.route) + "\"";
    line += ",\"sender_name\":" + stringOrNull(e.senderName);
    line += ",\"receiver_name\":" + stringOrNull(c.receiverPid != 0 ? e.receiverName : std::string());
    line += ",\"services\":";
    if (e.services.empty()) line += "null";
    for (size_t i = 0; i < e.services.size(); ++i) {
        line += i == 0 ? "[" : ",";
        wire::appendJsonString(e.services[i], &line);
    }
    if (!e.services.empty()) line += "]";
    line += ",\"start_us\":" + formatMicros(e.startNs);
    line += ",\"delivered_us\":" + microsOrNull(e.deliveredNs);
    line += ",\"answered_us\":" + microsOrNull(e.answeredNs) + "}\n";
    return line;
}

std::string textLine(const TraceEntry& e) {
    const CallSeen& c = e.call;
    char part[160];
    std::string line = formatTime(e.wallNs, false) + " " + processLabel(e.senderName, c.senderPid) + " -> ";
    for (size_t i = 0; i < e.services.size(); ++i) line += (i == 0 ? "" : ",") + e.services[i];
    if (e.services.empty()) line += "handle " + std::to_string(c.handle);
    line += " (" + (c.receiverPid != 0 ? processLabel(e.receiverName, c.receiverPid) : std::string("nobody")) + ")";
    // The library's own codes are four letters, best read in hex.
    std::snprintf(part, sizeof part, c.code < 0x10000 ? " code %u" : " code 0x%08x", c.code);
    line += part;
    std::snprintf(part, sizeof part, " flags 0x%x, %u bytes %u objects -> ", c.flags, c.dataSize, c.objectCount);
    line += part;
    if (!e.status) return line + "never answered (" + e.route + ")\n";
    const bool oneway = (c.flags & protocol::kFlagOneway) != 0;
    line += *e.status == kOk && !e.replySize && oneway ? "passed on, one-way" : statusName(*e.status);
    if (e.replySize) {
        std::snprintf(part, sizeof part, ", reply %u bytes %u objects", *e.replySize, e.replyObjects);
        line += part;
    }
    return line + ", " + formatMicros(e.durationNs) + " us (" + e.route + ")\n";
}

}  // namespace binq::driver
