// Lanes for spans of time on one track, so that a viewer shows them all:
// on a lane, spans either nest or follow one another, never overlap in part.
#pragma once

#include <cstdint>
#include <vector>

namespace binq::trace {

struct Span {
    int64_t start;
    int64_t end;  // not before start
};

// The lane of each span, 1 and up, in the order given. Spans are placed
// longest-first among those that start together, each on the first lane
// where it nests in the innermost span still open there or where every span
// has ended by its start; the calls of one thread always share a lane.
std::vector<int> assignLanes(const std::vector<Span>& spans);

}  // namespace binq::trace
