/*
 * Gives each span a lane, numbered from 1, so spans in a lane either nest or follow one another.
 * Spans are taken by start, longer first on a tie so a holder precedes what it holds. Each lane
 * keeps a stack of open ends; a span takes the first lane whose innermost still-open span contains
 * it, or whose stack is empty, else a new lane.
 */
#include "tracetool/Lanes.h"

#include <algorithm>
#include <numeric>

namespace binq::trace {

std::vector<int> assignLanes(const std::vector<Span>& spans) {
    std::vector<size_t> order(spans.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return spans[a].start != spans[b].start ? spans[a].start < spans[b].start : spans[a].end > spans[b].end;
    });
    std::vector<int> lanes(spans.size(), 0);
    std::vector<std::vector<int64_t>> open;  // per lane, the ends of the spans still open, innermost last
    for (const size_t i : order) {
        const Span& span = spans[i];
        size_t lane = 0;
        for (; lane < open.size(); ++lane) {
            std::vector<int64_t>& ends = open[lane];
            // An end equal to the start counts as closed, so touching spans share a lane.
            while (!ends.empty() && ends.back() <= span.start)
                ends.pop_back();
            if (ends.empty() || ends.back() >= span.end) break;
        }
        if (lane == open.size()) open.emplace_back();
        open[lane].push_back(span.end);
        lanes[i] = static_cast<int>(lane) + 1;
    }
    return lanes;
}

}  // namespace binq::trace
