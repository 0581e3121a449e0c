// binq-sandbox --trace on a real instance: the trace of a binq list and a
// binq call, read back line by line as the schema in docs/tracing.md says,
// the terminal form on standard error, and a trace that cannot be opened.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/JsonCheck.h"
#include "tests/e2e/BinqRun.h"

namespace binq::test {
namespace {

// Every field, in the order each line has them.
const std::vector<std::string> kFields = {"time", "sender_pid", "sender_euid", "receiver_pid", "handle",
                                          "code", "flags", "data_size", "objects", "status", "reply_size",
                                          "reply_objects", "duration_us", "route", "sender_name",
                                          "receiver_name", "services", "start_us", "delivered_us", "answered_us"};
constexpr char kDescriptorQuery[] = "1598968902";

// A line whose fields are all there, in order; the values as they are
// written. The line is well-formed JSON and its only nested value is the
// list of services, and the test's names hold no comma or bracket, so each
// value ends at the next comma or the closing brace, or bracket.
using Line = std::vector<std::string>;
bool readLine(const std::string& text, Line* values) {
    if (!fuzz::isWellFormedJson(text) || text.front() != '{') return false;
    values->clear();
    size_t at = 1;
    for (const std::string& name : kFields) {
        const std::string key = "\"" + name + "\":";
        if (text.compare(at, key.size(), key) != 0) return false;
        at += key.size();
        const size_t end = text[at] == '[' ? text.find(']', at) + 1 : text.find_first_of(",}", at);
        values->push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return at == text.size();
}
std::string valueOf(const Line& line, const std::string& name) {
    return line[std::find(kFields.begin(), kFields.end(), name) - kFields.begin()];
}
std::vector<Line> linesWith(const std::vector<Line>& lines, const std::string& name, const std::string& value) {
    std::vector<Line> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const Line& line) { return valueOf(line, name) == value; });
    return found;
}

const std::string kCallOutput =
    "Result: Parcel(48 bytes, 0 objects)\n"
    "  0x00000000: 00000012 00690062 0071006e 0074002e '....b.i.n.q...t.'\n"
    "  0x00000010: 00730065 002e0074 00460049 00780069 'e.s.t...I.F.i.x.'\n"
    "  0x00000020: 00750074 00650072 00000000 0000002a 't.u.r.e.....*...'\n";

TEST(Trace, JsonLinesHoldEveryCallOfARealListAndCall) {
    TempDir dir;
    // Three services in one process: list calls it three times, which
    // would take an untraced binq onto a direct path the driver never sees.
    const RunResult r =
        runProgram({binDir() + "/binq-sandbox", "--trace", dir.file("trace"), "--fixture-args", "fixture-host",
                    "--service", "demo.a", "--service", "demo.b", "--service", "demo.c", ";", "--", "sh", "-c",
                    "binq list >/dev/null && binq call demo.a 7 i32 42"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kCallOutput) << "tracing changed what binq printed";
    EXPECT_EQ(r.err, "");

    const std::regex time("\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z\"");
    std::vector<Line> lines;
    for (const std::string& text : readLines(dir.file("trace"))) {
        Line line;
        ASSERT_TRUE(readLine(text, &line)) << "not a trace line: " << text;
        EXPECT_TRUE(std::regex_match(valueOf(line, "time"), time)) << text;
        EXPECT_TRUE(std::regex_match(valueOf(line, "duration_us"), std::regex("[0-9]+\\.[0-9]{3}"))) << text;
        EXPECT_EQ(valueOf(line, "route"), "\"driver\"") << text;
        lines.push_back(line);
    }
    // The fixture registers its three names with the service manager.
    const std::vector<Line> adds = linesWith(lines, "code", "2");
    ASSERT_EQ(adds.size(), 3u);
    const std::string fixture = valueOf(adds[0], "sender_pid");
    const std::string manager = valueOf(adds[0], "receiver_pid");
    for (const Line& add : adds) {
        EXPECT_EQ(valueOf(add, "sender_pid"), fixture);
        EXPECT_EQ(valueOf(add, "handle"), "0");
        EXPECT_EQ(valueOf(add, "objects"), "1");  // the service itself
        EXPECT_EQ(valueOf(add, "status"), "0");
        EXPECT_EQ(valueOf(add, "sender_name"), "\"fixture-host\"");
        EXPECT_EQ(valueOf(add, "receiver_name"), "\"svcmgr\"");
        EXPECT_EQ(valueOf(add, "services"), "null");
    }
    // list reads the names, looks up each and asks each for its interface;
    // call looks its service up and asks it again. Every query is there.
    ASSERT_EQ(linesWith(lines, "code", "3").size(), 1u);
    EXPECT_EQ(valueOf(linesWith(lines, "code", "3")[0], "receiver_pid"), manager);
    EXPECT_EQ(linesWith(lines, "code", "1").size(), 4u);
    const std::vector<Line> queries = linesWith(lines, "code", kDescriptorQuery);
    EXPECT_EQ(queries.size(), 4u);
    std::vector<std::string> queried;
    for (const Line& query : queries) {
        EXPECT_EQ(valueOf(query, "receiver_pid"), fixture);
        queried.push_back(valueOf(query, "services"));
    }
    std::sort(queried.begin(), queried.end());
    EXPECT_EQ(queried, (std::vector<std::string>{"[\"demo.a\"]", "[\"demo.a\"]", "[\"demo.b\"]", "[\"demo.c\"]"}));
    // The call itself: the token and the int32 out, echoed back.
    const std::vector<Line> calls = linesWith(lines, "code", "7");
    ASSERT_EQ(calls.size(), 1u);
    const Line& call = calls[0];
    EXPECT_NE(valueOf(call, "sender_pid"), fixture);
    EXPECT_EQ(valueOf(call, "sender_euid"), valueOf(adds[0], "sender_euid"));
    EXPECT_EQ(valueOf(call, "receiver_pid"), fixture);
    EXPECT_EQ(valueOf(call, "flags"), "0");
    EXPECT_EQ(valueOf(call, "data_size"), "48");
    EXPECT_EQ(valueOf(call, "objects"), "0");
    EXPECT_EQ(valueOf(call, "status"), "0");
    EXPECT_EQ(valueOf(call, "reply_size"), "48");
    EXPECT_EQ(valueOf(call, "reply_objects"), "0");
    EXPECT_EQ(valueOf(call, "sender_name"), "\"binq\"");
    EXPECT_EQ(valueOf(call, "receiver_name"), "\"fixture-host\"");
    EXPECT_EQ(lines.size(), 3u + 1u + 4u + 4u + 1u) << "calls the test did not expect";
}

TEST(Trace, DashWritesTheShortFormToStandardError) {
    const RunResult r = runProgram({binDir() + "/binq-sandbox", "--trace", "-", "--fixture-args", "fixture-host",
                                    "--service", "demo.a", ";", "--", "binq", "call", "demo.a", "7", "i32", "42"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kCallOutput);
    const std::regex form(
        "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} (binq|fixture-host)\\[[0-9]+\\] -> (handle 0 \\(svcmgr|demo\\.a \\(fixture-host)\\[[0-9]+\\]\\) code "
        "(0x[0-9a-f]{8}|[0-9]+) flags 0x[0-9a-f]+, [0-9]+ bytes [0-9]+ objects -> ok, reply [0-9]+ bytes [0-9]+ "
        "objects, [0-9]+\\.[0-9]{3} us \\(driver\\)");
    size_t lines = 0;
    bool sawCall = false;
    for (size_t start = 0, end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = r.err.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        sawCall = sawCall || (line.find("-> demo.a (fixture-host[") != std::string::npos &&
                              line.find("]) code 7 flags 0x0, 48 bytes 0 objects -> ok, reply 48 bytes 0 objects") !=
                                  std::string::npos);
        ++lines;
    }
    // The registration, the lookup, the interface query and the call.
    EXPECT_EQ(lines, 4u) << r.err;
    EXPECT_TRUE(sawCall) << r.err;
}

TEST(Trace, TraceThatCannotBeOpenedStopsTheSandboxBeforeItStarts) {
    TempDir dir;
    const std::string where = dir.file("missing/trace");
    const RunResult r = runProgram({binDir() + "/binq-sandbox", "--trace", where, "--", "echo", "ran"});
    EXPECT_EQ(r.status, 124);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "binq-sandbox: cannot open the trace " + where + ": No such file or directory\n");
}

}  // namespace
}  // namespace binq::test
