/*
 * Prints tool_bench's summary table and ratios from the medians both passes gathered. The label
 * functions are shared with the scenarios, so each lookup here finds the item that reported it. A
 * missing item yields a wall of 0 and a CPU of -1, which ratio turns into 0 and printValue into
 * "-". Pointers to PassResults members let one ratio routine serve the small and large scenarios
 * of either pass.
 */
#include "bench/ToolReport.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace binq::bench {

const char kStaticLabel[] = "static minimal C";

// For example, listLabel(1000) is "binq list (1000)" and spreadLabel(100) is "binq list (100
// spread)". Labels must differ from item to item, since find takes the first match.
std::string listLabel(int services) { return "binq list (" + std::to_string(services) + ")"; }
std::string spreadLabel(int services) { return "binq list (" + std::to_string(services) + " spread)"; }
std::string oneProcessLabel(int services) { return "binq list (" + std::to_string(services) + " one process)"; }
std::string fanoutLabel(int services) { return "cold fan-out x" + std::to_string(services); }
std::string socketLabel(int trips) { return "socket RT x" + std::to_string(trips); }
std::string spinningLabel(int trips) { return "spinning RT x" + std::to_string(trips); }

namespace {

double wall(const Medians& medians, const std::string& label) { return find(medians, label).wallUs; }

// 0, which is printed as missing, unless both are there.
double ratio(double over, double under) { return over > 0 && under > 0 ? over / under : 0; }

void printValue(double value, const char* format) {
    // Zero and negative values, which mark missing medians and unmeasured CPU, print as a dash of
    // the same width.
    if (value > 0) {
        std::printf(format, value);
    } else {
        std::printf("%10s", "-");
    }
}

void printRows(const char* scenario, const Medians& machine, const Medians& pinned) {
    // Rows follow the items of the unpinned pass and pinned medians are matched by label. A label
    // that only the pinned pass has is not printed.
    for (const Median& m : machine) {
        const Median p = find(pinned, m.label);
        std::printf("%-12s %-30s", scenario, m.label.c_str());
        for (const double value : {m.wallUs, m.cpuUs, p.wallUs, p.cpuUs}) printValue(value, " %10.1f");
        std::printf("\n");
    }
}

using Ratio = std::function<double(const PassResults&)>;

// Each ratio is computed once for each pass, with the unpinned column first.
void printRatio(const ToolResults& r, const std::string& label, const Ratio& of, const char* target = "") {
    std::printf("ratio %-80s:", label.c_str());
    printValue(of(r.machine), " %7.2f");
    printValue(of(r.pinned), " %7.2f");
    std::printf("%s\n", target);
}

// A list set against its floors: what it costs beyond starting a process,
// per two socket round trips per service, plain and spinning.
void printListRatios(const ToolResults& r, Medians PassResults::*scenario, int services, const char* target) {
    const std::string n = std::to_string(services), trips = std::to_string(2 * services);
    const auto beyondStart = [=](const PassResults& p, const std::string& floor) {
        const Medians& m = p.*scenario;
        // For example, list 1800 us, static 300 us and socket RT x2000 at 1000 us give 1.5. A list
        // no slower than the static start gives 0, which prints as a dash.
        return ratio(wall(m, listLabel(services)) - wall(m, kStaticLabel), wall(m, floor));
    };
    printRatio(r, "(binq list " + n + " - static C) / " + trips + " socket RT",
               [=](const PassResults& p) { return beyondStart(p, socketLabel(2 * services)); }, "   (target <= 1.6)");
    printRatio(r, "(binq list " + n + " - static C) / " + trips + " spinning RT",
               [=](const PassResults& p) { return beyondStart(p, spinningLabel(2 * services)); }, target);
}

// The spread list against the one-process list, from two sandbox runs, and
// against its own floors: per service, one wake of a process asleep since
// its last turn (the service) and one round trip to a process already
// awake (the manager), the caller spinning as the platform's callers do.
// Then the CPU time the whole instance spent on each list.
void printSpreadRatios(const ToolResults& r, Medians PassResults::*spread, Medians PassResults::*oneProcess,
                       int services) {
    const std::string n = std::to_string(services);
    printRatio(r, "binq list " + n + " spread / binq list " + n + " one process", [=](const PassResults& p) {
        return ratio(wall(p.*spread, spreadLabel(services)), wall(p.*oneProcess, oneProcessLabel(services)));
    }, "   (target <= 1.3)");
    printRatio(r, "(binq list " + n + " spread - static C) / (cold fan-out x" + n + " + spinning RT x" + n + ")",
               [=](const PassResults& p) {
                   const Medians& m = p.*spread;
                   const double fanout = wall(m, fanoutLabel(services)), spinning = wall(m, spinningLabel(services));
                   // Both floors are checked separately: if one were missing, its 0 would shrink
                   // the sum and inflate the ratio instead of hiding it.
                   return fanout > 0 && spinning > 0
                              ? ratio(wall(m, spreadLabel(services)) - wall(m, kStaticLabel), fanout + spinning)
                              : 0;
               },
               "   (target <= 1.6)");
    printRatio(r, "instance CPU: binq list " + n + " spread / binq list " + n + " one process",
               [=](const PassResults& p) {
                   // An item with no CPU measure has -1 here, so the ratio prints as a dash.
                   return ratio(find(p.*spread, spreadLabel(services)).cpuUs,
                                find(p.*oneProcess, oneProcessLabel(services)).cpuUs);
               });
}

}  // namespace

void printSummary(const ToolResults& r) {
    std::printf("\n== summary: medians and their ratios, all from this run\n");
    std::printf("   wall: fork to reaping, or the round trips; cpu: user and system time of every process of\n"
                "   the instance (driver, service manager, services, the timed process) per run of the item\n");
    // Each header spans the two value columns of one pass, 21 characters, after the 43 characters
    // of scenario and label.
    std::printf("%-43s %21s %21s\n", "", "as the machine runs", ("instance on CPU " + r.cpu).c_str());
    std::printf("%-43s %10s %10s %10s %10s\n", "", "wall us", "cpu us", "wall us", "cpu us");
    printRows("start-up", r.machine.startUp, r.pinned.startUp);
    printRows("list small", r.machine.listSmall, r.pinned.listSmall);
    printRows("list large", r.machine.listLarge, r.pinned.listLarge);
    printRows("spread", r.machine.spread, r.pinned.spread);
    printRows("one process", r.machine.oneProcess, r.pinned.oneProcess);
    printRows("spread x10", r.machine.spreadLarge, r.pinned.spreadLarge);
    printRows("one proc x10", r.machine.oneProcessLarge, r.pinned.oneProcessLarge);
    std::printf("\n%-86s %7s %7s\n", "ratios", "machine", ("CPU " + r.cpu).c_str());
    printRatio(r, "binq check / static minimal C",
               [](const PassResults& p) { return ratio(wall(p.startUp, "binq check"), wall(p.startUp, kStaticLabel)); },
               "   (target <= 1.2)");
    printRatio(r, "binq call / binq check",
               [](const PassResults& p) { return ratio(wall(p.startUp, "binq call"), wall(p.startUp, "binq check")); });
    printListRatios(r, &PassResults::listSmall, r.services, "   (target <= 1.5)");
    // The larger list gets no target, only its ratios.
    printListRatios(r, &PassResults::listLarge, 10 * r.services, "");
    const int small = r.services, large = 10 * r.services;
    // The larger list has ten times the services in the same kind of sandbox, so a cost linear in
    // the count gives 10.
    printRatio(r, "binq list " + std::to_string(large) + " / binq list " + std::to_string(small),
               [=](const PassResults& p) {
                   return ratio(wall(p.listLarge, listLabel(large)), wall(p.listSmall, listLabel(small)));
               },
               "   (linear: 10)");
    printSpreadRatios(r, &PassResults::spread, &PassResults::oneProcess, r.spread);
    // The larger spread pair uses ten times the spread count, which matches the labels tool_bench
    // gives it.
    printSpreadRatios(r, &PassResults::spreadLarge, &PassResults::oneProcessLarge, 10 * r.spread);
}

}  // namespace binq::bench
