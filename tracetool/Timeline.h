// The calls of a trace as a timeline: a track for each process, a slice on
// the caller's track while it waits and one on the receiver's while it
// handles, and an arrow from the one to the other; written as Chrome trace
// event JSON, which chrome://tracing and the web viewers of that format open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tracetool/TraceCall.h"

namespace binq::trace {

struct Slice {
    int64_t pid;
    int lane = 0;  // the thread id within the process's track, 1 and up
    int64_t startNs;
    int64_t endNs;
    std::string name;  // service and code
    bool handling;     // the receiver's side, not the caller's
    size_t call;       // index into the calls
};

struct Timeline {
    std::vector<Slice> slices;
    // Each call that reached a receiver: its caller's and receiver's slice.
    std::vector<std::pair<size_t, size_t>> arrows;
    // Each process, by pid, with its track's name: "name[pid]".
    std::vector<std::pair<int64_t, std::string>> processes;
};

// What a call is called in the timeline and the summary: its service's
// name (or names), the service manager's handle 0, or the handle; then the
// code, in hex from 0x10000 on as the terminal trace writes it.
std::string serviceLabel(const TraceCall& call);
std::string codeLabel(int64_t code);

Timeline buildTimeline(const std::vector<TraceCall>& calls);
std::string timelineJson(const Timeline& timeline, const std::vector<TraceCall>& calls);

}  // namespace binq::trace
