// binq-trace on real traces: the timeline of a binq list over services in
// several processes, read back as a viewer reads it, and the summary of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/BinqRun.h"
#include "tracetool/JsonReader.h"

namespace binq::test {
namespace {

using trace::JsonValue;

const JsonValue* member(const JsonValue& object, const std::string& name) {
    for (const auto& [key, value] : object.members)
        if (key == name) return &value;
    return nullptr;
}
bool isNumber(const JsonValue* v) { return v != nullptr && v->kind == JsonValue::Kind::kNumber; }

struct ViewedSlice {
    double pid, tid, start, end;
    int line;
    std::string role, name;
};

// The timeline as a viewer has it: slices, arrows (the slices at their two
// ends, by index) and the process names by pid.
struct ViewedTimeline {
    std::vector<ViewedSlice> slices;
    std::vector<std::pair<size_t, size_t>> arrows;
    std::map<double, std::string> processes;
    std::set<int> waitingLines;  // the trace lines whose call has a waiting slice
};

// Checks the timeline as a viewer takes it, and returns what it shows.
ViewedTimeline checkTimeline(const std::string& text, size_t calls) {
    ViewedTimeline view;
    JsonValue root;
    std::string error;
    EXPECT_TRUE(trace::readJson(text, &root, &error)) << error;
    const JsonValue* events = member(root, "traceEvents");
    EXPECT_TRUE(events != nullptr && events->kind == JsonValue::Kind::kArray);
    if (events == nullptr) return view;
    std::map<std::pair<double, double>, std::vector<size_t>> tracks;
    std::map<double, std::vector<std::pair<std::string, const JsonValue*>>> flows;
    for (const JsonValue& e : events->elements) {
        const std::string phase = member(e, "ph") ? member(e, "ph")->text : "";
        const JsonValue* pid = member(e, "pid");
        const JsonValue* tid = member(e, "tid");
        EXPECT_TRUE(isNumber(pid) && isNumber(tid)) << phase;
        if (!isNumber(pid) || !isNumber(tid)) continue;
        if (phase == "M" && member(e, "name")->text == "process_name")
            view.processes[pid->number] = member(*member(e, "args"), "name")->text;
        if (phase == "X") {
            EXPECT_TRUE(isNumber(member(e, "ts")) && isNumber(member(e, "dur")));
            const JsonValue* args = member(e, "args");
            EXPECT_NE(args, nullptr);
            if (args == nullptr) continue;
            EXPECT_FALSE(member(e, "name")->text.empty());
            const double ts = member(e, "ts")->number;
            tracks[{pid->number, tid->number}].push_back(view.slices.size());
            view.slices.push_back({pid->number, tid->number, ts, ts + member(e, "dur")->number,
                                   static_cast<int>(member(*args, "line")->number), member(*args, "role")->text,
                                   member(e, "name")->text});
        }
        if (phase == "s" || phase == "f") flows[member(e, "id")->number].emplace_back(phase, &e);
    }
    for (auto& [track, slices] : tracks) {
        EXPECT_EQ(view.processes.count(track.first), 1u) << "a track with no process name: pid " << track.first;
        // On one thread, slices nest or follow one another.
        std::vector<ViewedSlice> sorted;
        for (const size_t i : slices) sorted.push_back(view.slices[i]);
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.start != b.start ? a.start < b.start : a.end > b.end; });
        std::vector<double> open;
        for (const ViewedSlice& s : sorted) {
            while (!open.empty() && open.back() <= s.start + 1e-6) open.pop_back();
            EXPECT_TRUE(open.empty() || s.end <= open.back() + 1e-6)
                << "overlap on pid " << track.first << " tid " << track.second << " at line " << s.line;
            open.push_back(s.end);
            if (s.role == "waiting") view.waitingLines.insert(s.line);
        }
    }
    // Every arrow has both ends, each on a slice of its track that starts
    // there and bears its name.
    for (const auto& [id, ends] : flows) {
        EXPECT_EQ(ends.size(), 2u) << "arrow " << id;
        if (ends.size() != 2) continue;
        EXPECT_EQ(ends[0].first, "s");
        EXPECT_EQ(ends[1].first, "f");
        std::vector<size_t> bound;
        for (const auto& [phase, e] : ends) {
            const auto& slices = tracks[{member(*e, "pid")->number, member(*e, "tid")->number}];
            const auto at = std::find_if(slices.begin(), slices.end(), [&](size_t i) {
                return view.slices[i].start == member(*e, "ts")->number && view.slices[i].name == member(*e, "name")->text;
            });
            EXPECT_NE(at, slices.end()) << "arrow " << id << " " << phase << " binds to no slice";
            if (at != slices.end()) bound.push_back(*at);
        }
        if (bound.size() == 2) view.arrows.emplace_back(bound[0], bound[1]);
    }
    EXPECT_EQ(flows.size(), calls) << "every call here reached its receiver";
    return view;
}

struct TracedRun {
    RunResult command;
    std::string timeline;
    ViewedTimeline view;
};

// Runs binq-sandbox --trace with args, turns the trace into a timeline and
// checks it as a viewer takes it, with every call of the trace on it.
TracedRun traceAndView(const TempDir& dir, const std::vector<std::string>& args) {
    TracedRun run;
    std::vector<std::string> argv = {binDir() + "/binq-sandbox", "--trace", dir.file("trace.jsonl")};
    argv.insert(argv.end(), args.begin(), args.end());
    run.command = runProgram(argv);
    EXPECT_EQ(run.command.status, 0) << run.command.err;
    const std::vector<std::string> traced = readLines(dir.file("trace.jsonl"));
    const RunResult timeline = runProgram({binDir() + "/binq-trace", "timeline", dir.file("trace.jsonl")});
    EXPECT_EQ(timeline.status, 0) << timeline.err;
    EXPECT_EQ(timeline.err, "");
    run.timeline = timeline.out;
    run.view = checkTimeline(timeline.out, traced.size());
    std::set<int> expected;
    for (size_t i = 1; i <= traced.size(); ++i) expected.insert(static_cast<int>(i));
    EXPECT_EQ(run.view.waitingLines, expected) << "a call of the trace is missing";
    return run;
}

TEST(TraceTimeline, ListOverServicesInSeveralProcessesIsATimelineAViewerTakes) {
    TempDir dir;
    const TracedRun run = traceAndView(
        dir, {"--fixture", "fixture-host --generate 12 demo.gen", "--fixture",
              "fixture-host --service demo.echo --service demo.other", "--fixture",
              "fixture-host --threads 0 --generate 3 demo.single", "--", "binq", "list"});
    ASSERT_EQ(run.command.status, 0);
    // The services' tracks are named after their processes.
    EXPECT_NE(run.timeline.find("\"args\":{\"name\":\"svcmgr["), std::string::npos);
    EXPECT_NE(run.timeline.find("\"name\":\"demo.gen11 code 0x5f4e5446\""), std::string::npos);

    // 17 registrations, the page of names, then a lookup and a query each.
    const RunResult summary = runProgram({binDir() + "/binq-trace", "summary", dir.file("trace.jsonl")});
    ASSERT_EQ(summary.status, 0) << summary.err;
    const std::vector<std::string> expectedRows = {"demo.echo\t0x5f4e5446\t1\t0\t", "service manager\t1\t17\t0\t",
                                                   "service manager\t2\t17\t0\t", "service manager\t3\t1\t0\t"};
    for (const std::string& row : expectedRows)
        EXPECT_NE(summary.out.find("\n" + row), std::string::npos) << row << "\n" << summary.out;
    EXPECT_EQ(std::count(summary.out.begin(), summary.out.end(), '\n'), 1 + 17 + 3);
}

// The one slice of a role with this name; null (and a failure) otherwise.
const ViewedSlice* onlySlice(const ViewedTimeline& view, const std::string& name, const std::string& role) {
    const ViewedSlice* found = nullptr;
    for (const ViewedSlice& s : view.slices) {
        if (s.name != name || s.role != role) continue;
        EXPECT_EQ(found, nullptr) << "two " << role << " slices named " << name;
        found = &s;
    }
    EXPECT_NE(found, nullptr) << "no " << role << " slice named " << name;
    return found;
}

TEST(TraceTimeline, CallsMadeWhileAnsweringNestInTheHandlingSliceWithAnArrowPerHop) {
    TempDir dir;
    // binq -> relay -> relay2 -> demo.echo, each in a process of its own.
    const TracedRun run = traceAndView(
        dir, {"--fixture", "fixture-host --service demo.echo", "--fixture-args", "relay-service", "--name", "relay2",
              "--to", "demo.echo", ";", "--fixture-args", "relay-service", "--name", "relay", "--to", "relay2", ";",
              "--", "binq", "call", "relay", "1", "i32", "7"});
    ASSERT_EQ(run.command.status, 0);
    // The echo of what binq sent the relay: its interface name, then 7.
    EXPECT_EQ(run.command.out,
              "Result: Parcel(44 bytes, 0 objects)\n"
              "  0x00000000: 00000010 00690062 0071006e 0074002e '....b.i.n.q...t.'\n"
              "  0x00000010: 00730065 002e0074 00520049 006c0065 'e.s.t...I.R.e.l.'\n"
              "  0x00000020: 00790061 00000000 00000007          'a.y.........'\n");
    const ViewedTimeline& view = run.view;
    const ViewedSlice* caller = nullptr;  // the handling slice the next hop's call is made from
    const std::vector<std::pair<std::string, std::string>> hops = {
        {"relay", "relay-service["}, {"relay2", "relay-service["}, {"demo.echo", "fixture-host["}};
    for (const auto& [service, receiver] : hops) {
        SCOPED_TRACE(service);
        const ViewedSlice* waiting = onlySlice(view, service + " code 1", "waiting");
        const ViewedSlice* handling = onlySlice(view, service + " code 1", "handling");
        ASSERT_TRUE(waiting != nullptr && handling != nullptr);
        EXPECT_EQ(waiting->line, handling->line);
        const std::string& from = view.processes.at(waiting->pid);
        const std::string& to = view.processes.at(handling->pid);
        EXPECT_EQ(from.rfind(caller == nullptr ? "binq[" : "relay-service[", 0), 0u) << from;
        EXPECT_EQ(to.rfind(receiver, 0), 0u) << to;
        const std::pair<size_t, size_t> arrow(waiting - view.slices.data(), handling - view.slices.data());
        EXPECT_EQ(std::count(view.arrows.begin(), view.arrows.end(), arrow), 1) << "no arrow from caller to receiver";
        if (caller != nullptr) {
            // Made while answering: on the thread that answers, within the
            // answer. A slice that stuck out of it would get a lane (tid) of
            // its own, so the thread is checked as well as the times.
            EXPECT_EQ(waiting->pid, caller->pid);
            EXPECT_EQ(waiting->tid, caller->tid);
            EXPECT_GT(waiting->start, caller->start) << "called out before the call came";
            EXPECT_LE(waiting->end, caller->end) << "still waiting after answering";
        }
        caller = handling;
    }
}

TEST(TraceTimeline, BadTracesAreNamedByLineWithTheirStatus) {
    TempDir dir;
    std::ofstream(dir.file("bad")) << "{\"time\":\"x\"}\n";
    const std::vector<std::pair<std::vector<std::string>, std::pair<int, std::string>>> cases = {
        {{"timeline", dir.file("bad")},
         {3, "binq-trace: " + dir.file("bad") + ": line 1: no field \"sender_pid\" (a trace from an older binderd?)\n"}},
        {{"summary", dir.file("missing")},
         {3, "binq-trace: cannot open " + dir.file("missing") + ": No such file or directory\n"}},
        {{"timeline", "--json", "x"}, {2, "binq-trace: unknown option '--json' (see binq-trace --help)\n"}},
        {{"replay", "x"}, {2, "binq-trace: unknown command 'replay' (see binq-trace --help)\n"}},
        {{"summary"}, {2, "binq-trace: no trace file given (see binq-trace --help)\n"}},
    };
    for (const auto& [args, expected] : cases) {
        std::vector<std::string> argv = {binDir() + "/binq-trace"};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult r = runProgram(argv);
        EXPECT_EQ(r.status, expected.first) << args[0];
        EXPECT_EQ(r.err, expected.second);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace binq::test
