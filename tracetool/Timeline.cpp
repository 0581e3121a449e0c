/*
 * Lays calls out on per-process tracks and writes them as Chrome trace event JSON. buildTimeline
 * makes a waiting slice on the sender for each call and, once the call was delivered, a handling
 * slice on the receiver and an arrow joining the two. It then gives each process's slices their
 * lanes through assignLanes. timelineJson writes metadata, slice and flow events from that
 * Timeline.
 */
#include "tracetool/Timeline.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>

#include "tracetool/Lanes.h"
#include "tracetool/TraceTexts.h"
#include "wire/JsonText.h"

namespace binq::trace {

namespace {

// Times are kept in whole nanoseconds, as the trace writes them, so that
// slices nest exactly as the calls did.
int64_t nanos(double micros) { return std::llround(micros * 1000); }

std::string micros(int64_t ns) {
    char text[32];
    // Splits nanoseconds into microseconds with three decimals, the unit the format's ts and dur
    // take: 12346 ns prints as 12.346.
    std::snprintf(text, sizeof text, "%" PRId64 ".%03" PRId64, ns / 1000, ns % 1000);
    return text;
}

std::string quoted(const std::string& text) {
    std::string out;
    wire::appendJsonString(text, &out);
    return out;
}

// The last moment the trace shows: calls never answered last until then.
int64_t traceEnd(const std::vector<TraceCall>& calls) {
    // Starts at 0, so an empty trace ends at 0; each time is rounded to nanoseconds before it is
    // compared.
    int64_t end = 0;
    for (const TraceCall& c : calls) {
        end = std::max(end, nanos(c.startUs + c.durationUs.value_or(0)));
        end = std::max(end, nanos(c.deliveredUs.value_or(0)));
        end = std::max(end, nanos(c.answeredUs.value_or(0)));
    }
    return end;
}

}  // namespace

std::string serviceLabel(const TraceCall& call) {
    std::string label;
    // Several registered names join with commas, as in a,b; with none, handle 0 is the service
    // manager and any other handle shows its number.
    for (const std::string& name : call.services) label += (label.empty() ? "" : ",") + name;
    if (!label.empty()) return label;
    return call.handle == 0 ? texts::kServiceManager : texts::kHandle + std::to_string(call.handle);
}

std::string codeLabel(int64_t code) {
    char text[24];
    // Codes below 0x10000 print in decimal, so 3 is "3"; from there on as eight hex digits, so
    // 0x10000 is "0x00010000".
    std::snprintf(text, sizeof text, code < 0x10000 ? "%" PRId64 : "0x%08" PRIx64, code);
    return text;
}

Timeline buildTimeline(const std::vector<TraceCall>& calls) {
    Timeline timeline;
    const int64_t end = traceEnd(calls);
    std::map<int64_t, std::string> names;
    const auto know = [&](int64_t pid, const std::optional<std::string>& name) {
        // names[pid] inserts an empty entry even when no name is given, so every pid seen gets a
        // track; only the first name seen for a pid is kept.
        std::string& known = names[pid];
        if (known.empty() && name) known = *name + "[" + std::to_string(pid) + "]";
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        const TraceCall& c = calls[i];
        const std::string name = serviceLabel(c) + texts::kCode + codeLabel(c.code);
        know(c.senderPid, c.senderName);
        const int64_t start = nanos(c.startUs);
        const int64_t waited = c.durationUs ? start + nanos(*c.durationUs) : end;
        // The max keeps a slice from ending before it starts when the recorded times are out of
        // order.
        timeline.slices.push_back({c.senderPid, 0, start, std::max(start, waited), name, false, i});
        // Without a receiver pid or a delivery time there is no handling slice and no arrow.
        if (!c.receiverPid || !c.deliveredUs) continue;
        know(*c.receiverPid, c.receiverName);
        // Handled until the answer came; without one, until the call ended
        // (one-way: passed on; or the receiver died) or the trace did.
        const int64_t from = nanos(*c.deliveredUs);
        const int64_t to = c.answeredUs ? nanos(*c.answeredUs) : c.durationUs ? waited : end;
        timeline.slices.push_back({*c.receiverPid, 0, from, std::max(from, to), name, true, i});
        // The two slices just pushed are the caller's and the receiver's, so their indices are the
        // last two.
        timeline.arrows.emplace_back(timeline.slices.size() - 2, timeline.slices.size() - 1);
    }
    // The map visits pids in ascending order, so processes ends up sorted by pid; lanes are
    // assigned one pid at a time, as each process is its own track.
    for (auto& [pid, name] : names) {
        if (name.empty()) name = texts::kPid + std::to_string(pid);
        timeline.processes.emplace_back(pid, name);
        std::vector<Span> spans;
        std::vector<size_t> which;
        for (size_t i = 0; i < timeline.slices.size(); ++i) {
            if (timeline.slices[i].pid != pid) continue;
            spans.push_back({timeline.slices[i].startNs, timeline.slices[i].endNs});
            which.push_back(i);
        }
        const std::vector<int> lanes = assignLanes(spans);
        // assignLanes answers in the order the spans were given, so which[k] is the slice that
        // lanes[k] belongs to.
        for (size_t k = 0; k < which.size(); ++k) timeline.slices[which[k]].lane = lanes[k];
    }
    return timeline;
}

std::string timelineJson(const Timeline& timeline, const std::vector<TraceCall>& calls) {
    std::string out = "{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n";
    bool first = true;
    const auto event = [&](const std::string& text) {
        out += (first ? "" : ",\n") + text;
        first = false;
    };
    // A sorted set of the (pid, lane) pairs in use, so each lane gets exactly one thread_name
    // event, by pid, then lane.
    std::map<std::pair<int64_t, int>, bool> lanes;
    for (const Slice& s : timeline.slices) lanes[{s.pid, s.lane}] = true;
    // Process names go on tid 0, which no lane takes, since lanes start at 1.
    for (const auto& [pid, name] : timeline.processes) {
        event("{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":" + std::to_string(pid) +
              ",\"tid\":0,\"args\":{\"name\":" + quoted(name) + "}}");
    }
    for (const auto& [lane, used] : lanes) {
        event("{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":" + std::to_string(lane.first) +
              ",\"tid\":" + std::to_string(lane.second) + ",\"args\":{\"name\":\"" + texts::kLane +
              std::to_string(lane.second) + "\"}}");
    }
    for (const Slice& s : timeline.slices) {
        // s.call indexes calls, so the calls passed must be the ones the timeline was built from.
        const TraceCall& c = calls[s.call];
        std::string args = "{\"role\":\"" + std::string(s.handling ? texts::kHandling : texts::kWaiting) + "\"";
        args += ",\"code\":" + std::to_string(c.code) + ",\"flags\":" + std::to_string(c.flags);
        args += ",\"data_size\":" + std::to_string(c.dataSize);
        // Unanswered values print as JSON null rather than being left out.
        args += ",\"reply_size\":" + (c.replySize ? std::to_string(*c.replySize) : std::string("null"));
        args += ",\"status\":" + (c.status ? std::to_string(*c.status) : std::string("null"));
        args += ",\"line\":" + std::to_string(c.line) + "}";
        event("{\"ph\":\"X\",\"cat\":\"" + std::string(texts::kCategory) + "\",\"name\":" + quoted(s.name) +
              ",\"pid\":" + std::to_string(s.pid) + ",\"tid\":" + std::to_string(s.lane) + ",\"ts\":" +
              micros(s.startNs) + ",\"dur\":" + micros(s.endNs - s.startNs) + ",\"args\":" + args + "}");
    }
    for (size_t i = 0; i < timeline.arrows.size(); ++i) {
        const Slice& from = timeline.slices[timeline.arrows[i].first];
        const Slice& to = timeline.slices[timeline.arrows[i].second];
        // A flow's start and finish are matched by id, category and name, so both events share
        // these; ids start at 1.
        const std::string common = ",\"cat\":\"" + std::string(texts::kCategory) + "\",\"name\":" + quoted(from.name) +
                                   ",\"id\":" + std::to_string(i + 1);
        // The arrow leaves the caller's slice at the moment the call starts.
        event("{\"ph\":\"s\"" + common + ",\"pid\":" + std::to_string(from.pid) + ",\"tid\":" +
              std::to_string(from.lane) + ",\"ts\":" + micros(from.startNs) + "}");
        // bp "e" binds the finish to the slice enclosing its timestamp: the receiver's handling
        // slice, which starts at that same moment.
        event("{\"ph\":\"f\",\"bp\":\"e\"" + common + ",\"pid\":" + std::to_string(to.pid) + ",\"tid\":" +
              std::to_string(to.lane) + ",\"ts\":" + micros(to.startNs) + "}");
    }
    return out + "\n]}\n";
}

}  // namespace binq::trace
