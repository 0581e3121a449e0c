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
    double start, end;
    double line;
    std::string role;
};

// Checks the timeline as a viewer takes it, and returns the trace lines
// whose call has a waiting slice.
std::set<int> checkTimeline(const std::string& text, size_t calls) {
    JsonValue root;
    std::string error;
    EXPECT_TRUE(trace::readJson(text, &root, &error)) << error;
    const JsonValue* events = member(root, "traceEvents");
    EXPECT_TRUE(events != nullptr && events->kind == JsonValue::Kind::kArray);
    if (events == nullptr) return {};
    std::set<double> named;
    std::map<std::pair<double, double>, std::vector<ViewedSlice>> tracks;
    std::map<double, std::vector<std::pair<std::string, const JsonValue*>>> flows;
    for (const JsonValue& e : events->elements) {
        const std::string phase = member(e, "ph") ? member(e, "ph")->text : "";
        const JsonValue* pid = member(e, "pid");
        const JsonValue* tid = member(e, "tid");
        EXPECT_TRUE(isNumber(pid) && isNumber(tid)) << phase;
        if (!isNumber(pid) || !isNumber(tid)) continue;
        if (phase == "M" && member(e, "name")->text == "process_name") named.insert(pid->number);
        if (phase == "X") {
            EXPECT_TRUE(isNumber(member(e, "ts")) && isNumber(member(e, "dur")));
            const JsonValue* args = member(e, "args");
            EXPECT_NE(args, nullptr);
            if (args == nullptr) continue;
            EXPECT_FALSE(member(e, "name")->text.empty());
            const double ts = member(e, "ts")->number;
            tracks[{pid->number, tid->number}].push_back(
                {ts, ts + member(e, "dur")->number, member(*args, "line")->number, member(*args, "role")->text});
        }
        if (phase == "s" || phase == "f") flows[member(e, "id")->number].emplace_back(phase, &e);
    }
    std::set<int> lines;
    for (auto& [track, slices] : tracks) {
        EXPECT_EQ(named.count(track.first), 1u) << "a track with no process name: pid " << track.first;
        // On one thread, slices nest or follow one another.
        std::sort(slices.begin(), slices.end(),
                  [](const auto& a, const auto& b) { return a.start != b.start ? a.start < b.start : a.end > b.end; });
        std::vector<double> open;
        for (const ViewedSlice& s : slices) {
            while (!open.empty() && open.back() <= s.start + 1e-6) open.pop_back();
            EXPECT_TRUE(open.empty() || s.end <= open.back() + 1e-6)
                << "overlap on pid " << track.first << " tid " << track.second << " at line " << s.line;
            open.push_back(s.end);
            if (s.role == "waiting") lines.insert(static_cast<int>(s.line));
        }
    }
    // Every arrow has both ends, each on a slice of its track that starts there.
    for (const auto& [id, ends] : flows) {
        EXPECT_EQ(ends.size(), 2u) << "arrow " << id;
        if (ends.size() != 2) continue;
        EXPECT_EQ(ends[0].first, "s");
        EXPECT_EQ(ends[1].first, "f");
        for (const auto& [phase, e] : ends) {
            const auto& slices = tracks[{member(*e, "pid")->number, member(*e, "tid")->number}];
            const double ts = member(*e, "ts")->number;
            EXPECT_TRUE(std::any_of(slices.begin(), slices.end(), [&](const auto& s) { return s.start == ts; }))
                << "arrow " << id << " " << phase << " binds to no slice";
        }
    }
    EXPECT_EQ(flows.size(), calls) << "every call here reached its receiver";
    return lines;
}

TEST(TraceTimeline, ListOverServicesInSeveralProcessesIsATimelineAViewerTakes) {
    TempDir dir;
    const RunResult r = runProgram({binDir() + "/binq-sandbox", "--trace", dir.file("trace.jsonl"), "--fixture",
                                    "fixture-host --generate 12 demo.gen", "--fixture",
                                    "fixture-host --service demo.echo --service demo.other", "--fixture",
                                    "fixture-host --threads 0 --generate 3 demo.single", "--", "binq", "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> traced = readLines(dir.file("trace.jsonl"));
    const RunResult timeline = runProgram({binDir() + "/binq-trace", "timeline", dir.file("trace.jsonl")});
    ASSERT_EQ(timeline.status, 0) << timeline.err;
    EXPECT_EQ(timeline.err, "");
    std::set<int> expected;
    for (size_t i = 1; i <= traced.size(); ++i) expected.insert(static_cast<int>(i));
    EXPECT_EQ(checkTimeline(timeline.out, traced.size()), expected) << "a call of the trace is missing";
    // The services' tracks are named after their processes.
    EXPECT_NE(timeline.out.find("\"args\":{\"name\":\"svcmgr["), std::string::npos);
    EXPECT_NE(timeline.out.find("\"name\":\"demo.gen11 code 0x5f4e5446\""), std::string::npos);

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
