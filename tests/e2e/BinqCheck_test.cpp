// binq check.
#include <gtest/gtest.h>

#include "tests/e2e/BinqRun.h"

namespace binq::test {
namespace {

// The fixture line goes through a shell, so the quoted empty name, the dash-led name and the UTF-8
// name each reach the host as a single registration.
const std::string kFixtures =
    "fixture-host --service present --service '' --service -dash --service 'h\xC3\xA9llo' "
    "--service private --allow 4242";

TEST(BinqCheck, FoundAndNotFound) {
    struct Case {
        std::string name;
        std::string line;
    };
    // Lookups match exactly: "present" is found while "PRESENT" is not, and "absent" is never
    // registered.
    for (const Case& c : {Case{"present", "Service present: found\n"}, Case{"absent", "Service absent: not found\n"},
                          Case{"", "Service : found\n"}, Case{"-dash", "Service -dash: found\n"},
                          Case{"h\xC3\xA9llo", "Service h\xC3\xA9llo: found\n"},
                          Case{"PRESENT", "Service PRESENT: not found\n"},
                          // Restricted to another uid: hidden from us.
                          Case{"private", "Service private: not found\n"}}) {
        // Each case runs in a fresh sandbox with the same fixtures, so no case depends on another.
        const RunResult r = binq({kFixtures}, {"check", c.name});
        EXPECT_EQ(r.out, c.line);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(BinqCheck, EmptyNameNotRegisteredAndBytesEchoedAsTyped) {
    // With no fixtures the empty name is unregistered, which shows that FoundAndNotFound finds it
    // only because kFixtures registers it.
    const RunResult empty = binq({}, {"check", ""});
    EXPECT_EQ(empty.out, "Service : not found\n");
    // Not valid UTF-8: looked up as converted text, printed back as typed.
    const RunResult invalid = binq({}, {"check", "a\xFF\xFE"});
    EXPECT_EQ(invalid.out, "Service a\xFF\xFE: not found\n");
    // Even "not found" exits 0: check reports absence only in its output.
    EXPECT_EQ(invalid.status, 0);
}

TEST(BinqCheck, FurtherWordsAreIgnored) {
    // Only the first word after check is looked up; later words, even "-h", are neither options
    // nor errors.
    const RunResult r = binq({kFixtures}, {"check", "present", "absent", "-h", "i32"});
    EXPECT_EQ(r.out, "Service present: found\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(BinqCheck, MissingNameIsAFailureWithUsage) {
    // A missing operand prints the error to stderr and the usage to stdout, and exits 10.
    const RunResult r = binq({}, {"check"});
    EXPECT_EQ(r.err, "binq: No service specified for check\n");
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.status, 10);
}

}  // namespace
}  // namespace binq::test
