/*
 * Encodes a median as one marked line among the ordinary output and decodes it back; find looks up
 * by label what takeMarkedLine gathered.
 */
#include "bench/MedianLine.h"

#include <cstdio>
#include <cstdlib>

namespace binq::bench {

namespace {

constexpr char kMarker[] = "@median\t";
constexpr size_t kMarkerLength = sizeof kMarker - 1;

}  // namespace

std::string markedLine(const Median& m) {
    char numbers[96];
    // For example, label "socket RT x2000" with 812.5, -1 and -1 gives "@median\tsocket RT
    // x2000\t812.500\t-1.000\t-1.000".
    std::snprintf(numbers, sizeof numbers, "\t%.3f\t%.3f\t%.3f", m.wallUs, m.cpuUs, m.processCpuUs);
    return kMarker + m.label + numbers;
}

// The label may hold anything but a tab; the three numbers follow it.
bool takeMarkedLine(const std::string& line, Medians* medians) {
    if (line.compare(0, kMarkerLength, kMarker) != 0) return false;
    const size_t tab = line.find('\t', kMarkerLength);
    if (tab == std::string::npos) return false;
    Median m;
    m.label = line.substr(kMarkerLength, tab - kMarkerLength);
    // at starts on the tab before the first number, and strtod skips that tab as leading
    // whitespace, as it does each later tab. Any text after the third number is ignored.
    const char* at = line.c_str() + tab;
    double* fields[] = {&m.wallUs, &m.cpuUs, &m.processCpuUs};
    for (double* field : fields) {
        char* end = nullptr;
        *field = std::strtod(at, &end);
        if (end == at) return false;
        at = end;
    }
    medians->push_back(m);
    return true;
}

Median find(const Medians& medians, const std::string& label) {
    for (const Median& m : medians)
        if (m.label == label) return m;
    // When no median has the label, its wall is 0 and both CPU times are -1, which the summary
    // prints as "-".
    return Median{label, 0, -1, -1};
}

}  // namespace binq::bench
