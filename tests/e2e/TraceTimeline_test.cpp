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
