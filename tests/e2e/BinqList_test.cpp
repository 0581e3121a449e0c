// binq list.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/BinqRun.h"

namespace binq::test {
namespace {

TEST(BinqList, EmptyAndSingleRegistry) {
    const RunResult empty = binq({}, {"list"});
    EXPECT_EQ(empty.out, "Found 0 services:\n");
    EXPECT_EQ(empty.status, 0);
    const RunResult one = binq({"fixture-host --service only --interface demo.IOnly"}, {"list", "extra", "-h"});
    EXPECT_EQ(one.out, "Found 1 services:\n0\tonly: [demo.IOnly]\n");
    EXPECT_EQ(one.err, "");
    EXPECT_EQ(one.status, 0);
}

TEST(BinqList, FailedEntriesShowEmptyBracketsAndIndicesRunOn) {
    const RunResult r = binq(
        {"fixture-host --service b.ok --interface demo.IOk --service c.fails --descriptor-status -22",
         "fixture-host --service d.empty --interface '' --service a.hidden --interface demo.IHidden --allow 4242"},
        {"list"});
    EXPECT_EQ(r.out,
              "Found 4 services:\n"
              "0\ta.hidden: []\n"
              "1\tb.ok: [demo.IOk]\n"
              "2\tc.fails: []\n"
              "3\td.empty: []\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(BinqList, NamesAreNarrowedToAscii) {
    // NUL dropped, control characters kept (a line feed breaks the line),
    // every unit of 128 or more shown as one '?'.
    const RunResult r = binq({"fixture-host --service 'a\\0b' --interface 'x\\ny\\u0001' "
                              "--service 'c\xC3\xA9' --interface '\\uD83D\\uDE00!' "
                              "--service 'd\\uDC00' --interface '\\0'"},
                             {"list"});
    EXPECT_EQ(r.out,
              "Found 3 services:\n"
              "0\tab: [x\ny\x01]\n"
              "1\tc?: [?\?!]\n"
              "2\td?: []\n");
    EXPECT_EQ(r.status, 0);
}

TEST(BinqList, LineStartIsOutBeforeAHungQuery) {
    // binq is stopped while the service sits on its descriptor query; what
    // it printed up to the query must already be out.
    TempDir dir;
    const std::string log = dir.file("log");
    const RunResult r = runInSandbox(
        {"fixture-host --log " + log + " --service a.ok --interface demo.IOk --service b.slow --descriptor-hang 60000"},
        {"sh", "-c",
         "binq list > " + dir.file("out") + " & pid=$!; "
         "n=0; until grep -q 'service=b.slow code=0x5f4e5446' " + log + " 2>/dev/null; do "
         "n=$((n+1)); [ $n -gt 3000 ] && break; sleep 0.01; done; "
         "kill $pid; wait $pid; echo status=$?; cat " + dir.file("out")});
    EXPECT_EQ(r.out, "status=143\nFound 2 services:\n0\ta.ok: [demo.IOk]\n1\tb.slow: [");
    // The shell's own status; the hung fixture, stopped with the platform,
    // must not show as a platform fault either.
    EXPECT_EQ(r.status, 0);
}

TEST(BinqList, TenThousandServices) {
    const RunResult r = binq({"fixture-host --generate 10000 svc."}, {"list"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Found 10000 services:\n", 0), 0u);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10001);
    // Ordered by code units, so svc.9999 is last and svc.0 first.
    EXPECT_NE(r.out.find("\n0\tsvc.0: [binq.test.IFixture]\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n9999\tsvc.9999: [binq.test.IFixture]\n"), std::string::npos);
}

}  // namespace
}  // namespace binq::test
