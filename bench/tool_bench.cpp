// Whole-process cost of binq commands, measured from outside the process:
// fork, exec, run, exit, reap. Each scenario runs in its own sandbox so the
// registry holds exactly the services it names; within a scenario the items
// are timed round-robin so machine noise hits them alike. A list is set
// against the floors measured in the same sandbox run: a static C program
// that does nothing, and twice as many plain Unix socket round trips between
// two processes as there are services, also with the caller spinning before
// it sleeps, as the platform's callers do. Reports medians and the ratios of
// medians of one run.
//
// A list over services one per process is set against its floors from the
// same sandbox run (a static start, one round trip to each of as many
// echoing processes, each asleep since its last turn, and as many spinning
// round trips), and against a list over the same services in one process.
// Those two lists cannot share a sandbox, which would list both sets: they
// run one after the other, each beside a static start, and the ratio
// between them spans the two runs.
//
// Every scenario runs twice, one run right after the other: as the machine
// runs, and with the sandbox, and so every process of the instance (the
// driver, the service manager, the services, the timing process and the
// processes it times), confined to one CPU, where a process that spins
// takes the CPU from the one it waits for. Beside each whole process's
// time goes the CPU time the whole instance spent on it (InnerRun.cpp).
//
//   tool_bench [REPS [SERVICES [SPREAD]]]   every scenario, both ways:
//                         REPS (default 200) of a start-up, of a list over
//                         SERVICES (1,000) and over SPREAD (100) services
//                         one per process and in one process; a tenth as
//                         many, at least 5, over ten times as many services
//                         (10,000; 1,000 one per process)
//   tool_bench --inner [--cpus LIST] REPS ITEM...    inside a sandbox
//       ITEM: --exec LABEL CMD...  a command run as a whole process
//             --socket LABEL N     N socket round trips to an echoing child
//             --socket-spinning LABEL N   the same, the caller spinning first
//             --fanout LABEL N     one round trip to each of N echoing
//                                  children in turn, started once per run

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/InnerRun.h"
#include "bench/ScenarioRun.h"
#include "bench/ToolReport.h"

namespace {

using namespace binq::bench;

// Every fixture host serves on one pool thread: a thousand of them stay
// light, and the host of the one-process list is set up alike.
constexpr char kFixtureHost[] = "fixture-host --threads 1";

Scenario startUp(int reps) {
    Scenario s{"start-up: one check and one call beside a static C program",
               {"fixture-host --service bench.echo --interface bench.IEcho"}, reps};
    return s.exec(kStaticLabel, {"minimal"})
        .exec("binq check", {"binq", "check", "bench.echo"})
        .exec("binq call", {"binq", "call", "bench.echo", "1", "i32", "5", "s16", "hello"});
}

// A list over services, beside a static start and socket round trips, two
// per service (plain and spinning), in one sandbox.
Scenario list(int reps, int services) {
    const std::string n = std::to_string(services);
    Scenario s{"list over " + n + " services", {"fixture-host --generate " + n + " svc."}, reps};
    return s.exec(kStaticLabel, {"minimal"})
        .socket(socketLabel(2 * services), 2 * services)
        .spinning(spinningLabel(2 * services), 2 * services)
        .exec(listLabel(services), {"binq", "list"});
}

// A list over services each in a process of its own, named as --generate
// names them, beside its floors: a static start, a sweep over as many
// echoing processes as there are services, and as many spinning round trips.
Scenario spreadList(int reps, int services) {
    const std::string n = std::to_string(services);
    Scenario s{"list over " + n + " services, one per process", {}, reps};
    for (int k = 0; k < services; ++k)
        s.fixtures.push_back(std::string(kFixtureHost) + " --service svc." + std::to_string(k));
    return s.exec(kStaticLabel, {"minimal"})
        .fanout(fanoutLabel(services), services)
        .spinning(spinningLabel(services), services)
        .exec(spreadLabel(services), {"binq", "list"});
}

// The same services in one process, to set the spread list against.
Scenario oneProcessList(int reps, int services) {
    const std::string n = std::to_string(services);
    Scenario s{"list over " + n + " services in one process",
               {std::string(kFixtureHost) + " --generate " + n + " svc."}, reps};
    return s.exec(kStaticLabel, {"minimal"}).exec(oneProcessLabel(services), {"binq", "list"});
}

// Runs the scenario as the machine runs, then on one CPU.
bool runBothWays(const Scenario& scenario, const std::string& cpu, Medians* machine, Medians* pinned) {
    const bool ok = runScenario(scenario, "", machine);
    return runScenario(scenario, cpu, pinned) && ok;
}

// A spread list and the one-process list right after it, so that the two
// runs their ratio spans are near in time.
bool runSpreadPair(int reps, int services, const std::string& cpus, Medians* spread, Medians* oneProcess) {
    const bool ok = runScenario(spreadList(reps, services), cpus, spread);
    return runScenario(oneProcessList(reps, services), cpus, oneProcess) && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--inner") == 0) {
        InnerRun run;
        if (!parseInnerRun(argc, argv, 2, &run)) return 2;
        return runInner(run);
    }
    const int reps = argc >= 2 ? std::max(3, std::atoi(argv[1])) : 200;
    const int few = std::max(std::min(reps, 5), reps / 10);
    ToolResults r;
    r.services = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 1000;
    r.spread = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 100;
    r.cpu = firstCpu();
    PassResults& m = r.machine;
    PassResults& p = r.pinned;
    bool ok = runBothWays(startUp(reps), r.cpu, &m.startUp, &p.startUp);
    ok = runBothWays(list(reps, r.services), r.cpu, &m.listSmall, &p.listSmall) && ok;
    ok = runBothWays(list(few, 10 * r.services), r.cpu, &m.listLarge, &p.listLarge) && ok;
    for (const std::string& cpus : {std::string(), r.cpu}) {
        PassResults& pass = cpus.empty() ? m : p;
        ok = runSpreadPair(reps, r.spread, cpus, &pass.spread, &pass.oneProcess) && ok;
    }
    for (const std::string& cpus : {std::string(), r.cpu}) {
        PassResults& pass = cpus.empty() ? m : p;
        ok = runSpreadPair(few, 10 * r.spread, cpus, &pass.spreadLarge, &pass.oneProcessLarge) && ok;
    }
    printSummary(r);
    return ok ? 0 : 1;
}
