// binq-trace's pure parts: which lines are calls and what is said of those
// that are not, the lanes that keep a track's slices nested, and the
// summary's figures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tracetool/Lanes.h"
#include "tracetool/Summary.h"
#include "tracetool/TraceCall.h"

namespace binq::trace {
namespace {

// A trace line up to, but not including, its last field and closing brace, so cases can finish it,
// cut it or end it early; its fields stand in the order readTrace checks, as the sender_euid case
// shows.
const std::string kHead =
    "{\"time\":\"2026-12-09T03:24:47.207231Z\",\"sender_pid\":15,\"sender_euid\":0,\"receiver_pid\":8,\"handle\":1,"
    "\"code\":7,\"flags\":0,\"data_size\":48,\"objects\":0,\"status\":0,\"reply_size\":48,\"reply_objects\":0,"
    "\"duration_us\":40.176,\"route\":\"driver\",\"sender_name\":\"binq\",\"receiver_name\":\"fixture-host\","
    "\"services\":[\"demo.echo\"],\"start_us\":100.000,\"delivered_us\":101.000";
// kHead finished with answered_us and a newline: one complete line that reads.
const std::string kLine = kHead + ",\"answered_us\":140.000}\n";

// One case for readTrace: the trace text and the exact message expected, where an empty message
// means the text must read.
struct BadTrace {
    std::string text;
    std::string error;  // empty: read
};

// The first three cases read; the rest fail on their first fault, with columns counted from 1
// within the line, so the 80-byte cut of kHead fails at column 81 and the x after a 12-byte object
// and a space fails at column 14.
const BadTrace kTraces[] = {
    {kLine + kLine, ""},
    {kLine + kHead + ",\"answered_us\":140.000}", ""},  // complete, only its newline missing
    {kHead + ",\"answered_us\":140.000,\"later\":[1,{\"x\":null}]}\n", ""},  // a newer binderd's extra field
    {kLine + "not json\n", "line 2: not JSON: no value at column 1"},
    {kLine + "\n", "line 2: not JSON: the line ends inside a value at column 1"},
    {kLine + "[1]\n", "line 2: not a JSON object"},
    {kLine + kHead.substr(0, 80), "line 2: cut short (the trace ends inside this line): not JSON: the line ends "
                                  "inside a value at column 81"},
    {kHead + "}\n", "line 1: no field \"answered_us\" (a trace from an older binderd?)"},
    {"{\"time\":\"x\",\"sender_euid\":0}\n", "line 1: field 2 is \"sender_euid\" where \"sender_pid\" belongs"},
    {"{\"time\":\"x\",\"sender_pid\":1.5}\n", "line 1: field \"sender_pid\" is not a whole number"},
    {"{\"time\":\"x\",\"sender_pid\":\"1\"}\n", "line 1: field \"sender_pid\" is not a whole number"},
    {"{\"time\":null}\n", "line 1: field \"time\" is not a string"},
    {kLine.substr(0, kLine.find("[\"demo")) + "[1]" + kLine.substr(kLine.find("],") + 1),
     "line 1: field \"services\" is not an array of strings or null"},
    {"{\"time\":\"\\q\"}\n", "line 1: not JSON: a bad escape in a string at column 12"},
    {"{\"time\":\"x\"} x\n", "line 1: not JSON: text after the value at column 14"},
};

// Whether a case reads must match whether it expects a message; the message itself is compared
// only when reading fails.
TEST(TraceToolRead, EachTraceIsReadOrItsFirstFaultNamed) {
    for (const BadTrace& trace : kTraces) {
        std::vector<TraceCall> calls;
        std::string error;
        const bool read = readTrace(trace.text, &calls, &error);
        EXPECT_EQ(read, trace.error.empty()) << trace.text;
        if (!read) {
            EXPECT_EQ(error, trace.error) << trace.text;
        }
    }
}

TEST(TraceToolRead, LineHoldsWhatTheTimelineNeeds) {
    std::vector<TraceCall> calls;
    std::string error;
    // The second line is kLine with receiver_pid spliced to null, to show that a null field reads
    // as an empty optional instead of failing.
    ASSERT_TRUE(readTrace(kLine + kLine.substr(0, kLine.find("\"receiver_pid\":8")) + "\"receiver_pid\":null" +
                              kLine.substr(kLine.find(",\"handle\"")),
                          &calls, &error))
        << error;
    ASSERT_EQ(calls.size(), 2u);
    const TraceCall& c = calls[0];
    // Calls are numbered from 1 by the line they stand on in the trace.
    EXPECT_EQ(c.line, 1u);
    EXPECT_EQ(c.senderPid, 15);
    EXPECT_EQ(c.receiverPid, 8);
    EXPECT_EQ(c.code, 7);
    EXPECT_EQ(c.services, std::vector<std::string>{"demo.echo"});
    EXPECT_EQ(c.senderName, "binq");
    // Duration and answer time are optionals, dereferenced here since this line has both.
    EXPECT_DOUBLE_EQ(*c.durationUs, 40.176);
    EXPECT_DOUBLE_EQ(c.startUs, 100);
    EXPECT_DOUBLE_EQ(*c.answeredUs, 140);
    EXPECT_EQ(calls[1].line, 2u);
    EXPECT_FALSE(calls[1].receiverPid);
}

TEST(TraceToolLanes, OverlappingSpansGoToLanesOfTheirOwnAndNestedOnesShareOne) {
    // A call nesting two in turn; a zero-length one at its end; then two
    // calls that overlap in part (two pool threads), and one after both.
    const std::vector<Span> spans = {{0, 100}, {10, 20}, {20, 60}, {100, 100}, {200, 300}, {250, 350}, {260, 270},
                                     {400, 500}};
    // Traced: {0,100} opens lane 1; {10,20} and {20,60} fit inside it, the latter because an end
    // equal to a start counts as closed; {100,100} and {200,300} find the lane empty; {250,350}
    // outlasts 300 and takes lane 2; {260,270} fits within {200,300} back in lane 1.
    EXPECT_EQ(assignLanes(spans), (std::vector<int>{1, 1, 1, 1, 1, 2, 1, 1}));
    // Spans that start together: the longer one holds the shorter.
    EXPECT_EQ(assignLanes({{5, 10}, {5, 50}}), (std::vector<int>{1, 1}));
    // Each span ends after the next one starts without holding it, so three lanes are needed.
    EXPECT_EQ(assignLanes({{0, 10}, {5, 15}, {6, 16}}), (std::vector<int>{1, 2, 3}));
}

// The figures fit rank ceil(p/100 × n) of the sorted values: 50% of four values is rank 2, giving
// 2; 99% of 101 values is rank 100, giving 100; 50% of 101 is rank 51. An empty list has no
// percentile.
TEST(TraceToolSummary, PercentilesAreByNearestRank) {
    EXPECT_FALSE(percentile({}, 50));
    EXPECT_EQ(percentile({7}, 99), 7);
    EXPECT_EQ(percentile({4, 1, 3, 2}, 50), 2);
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i) hundred.push_back(i);
    EXPECT_EQ(percentile(hundred, 99), 99);
    hundred.push_back(1000);
    EXPECT_EQ(percentile(hundred, 99), 100);
    EXPECT_EQ(percentile(hundred, 50), 51);
}

// The lambda gives every call 10 bytes of data, so BYTES is 10 per call plus any reply: row b/7 is
// 3 × 10 + 4 = 34. A missing status counts as failed like a nonzero one, and the call with no
// duration is left out of the figures, so the median of {10, 30} is 10 and the p99 is 30.
TEST(TraceToolSummary, RowsCountCallsFailuresAndBytesPerServiceAndCode) {
    const auto call = [](std::vector<std::string> services, int64_t handle, int64_t code,
                         std::optional<int64_t> status, std::optional<int64_t> reply, std::optional<double> us) {
        TraceCall c;
        c.services = std::move(services);
        c.handle = handle;
        c.code = code;
        c.dataSize = 10;
        c.status = status;
        c.replySize = reply;
        c.durationUs = us;
        return c;
    };
    const std::vector<TraceCall> calls = {
        call({"b"}, 2, 7, 0, 4, 30),       call({"b"}, 2, 7, -32, std::nullopt, 10),
        call({"b"}, 2, 7, std::nullopt, std::nullopt, std::nullopt), call({"b"}, 2, 0x5F4E5446, 0, 44, 5),
        call({}, 0, 1, 0, 24, 2.5),        call({"a", "a2"}, 3, 7, 1, 0, 1),
    };
    // The call with no services on handle 0 is listed as service manager; codes print in decimal
    // except the large one, which prints in hex.
    EXPECT_EQ(summaryTable(summarize(calls)),
              "SERVICE\tCODE\tCALLS\tFAILED\tMEDIAN_US\tP99_US\tBYTES\n"
              "a,a2\t7\t1\t1\t1.000\t1.000\t10\n"
              "b\t7\t3\t2\t10.000\t30.000\t34\n"
              "b\t0x5f4e5446\t1\t0\t5.000\t5.000\t54\n"
              "service manager\t1\t1\t0\t2.500\t2.500\t34\n");
    // Its one call lacks a duration, so median and p99 are null, while it still counts as failed
    // and its 10 bytes still count.
    EXPECT_EQ(summaryJson(summarize({calls[2]})),
              "[{\"service\":\"b\",\"code\":7,\"calls\":1,\"failed\":1,\"median_us\":null,\"p99_us\":null,"
              "\"bytes\":10}]\n");
}

}  // namespace
}  // namespace binq::trace
