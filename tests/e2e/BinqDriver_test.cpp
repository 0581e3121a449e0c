// Start-up, options, dispatch, usage text and exit statuses.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/BinqRun.h"

namespace binq::test {
namespace {

// Each list prints usage and exits 0: no words at all, either help letter even before a command
// word, a lone "--" that leaves no command, and "-h" ahead of an unknown word.
TEST(BinqDriver, UsageWhenAskedOrWithoutCommand) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-h"}, {"-?"}, {"-h", "list"}, {"--"}, {"-h", "LIST"}}) {
        const RunResult r = binq({}, args);
        EXPECT_EQ(r.out, kUsage) << (args.empty() ? "(none)" : args[0]);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// The complaint about the letter comes from libc's option parser, so only its mention of "x" and
// its final newline are checked; usage follows, "list" is not run, and the status stays 0.
TEST(BinqDriver, UnknownOptionLetterGivesLibcDiagnosticThenUsage) {
    const RunResult r = binq({}, {"-x", "list"});
    EXPECT_EQ(r.out, kUsage);
    EXPECT_NE(r.err.find("x"), std::string::npos);
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(r.status, 0);
}

TEST(BinqDriver, ArgumentsAfterTheCommandWordAreNeverOptions) {
    // Option parsing stops at the command word, so "-h" goes to list, and "--" ends options before
    // "list".
    const RunResult listDashH = binq({}, {"list", "-h"});
    EXPECT_EQ(listDashH.out, "Found 0 services:\n");
    EXPECT_EQ(listDashH.status, 0);
    const RunResult afterDashes = binq({}, {"--", "list"});
    EXPECT_EQ(afterDashes.out, "Found 0 services:\n");
    EXPECT_EQ(afterDashes.err, "");
}

TEST(BinqDriver, UnknownCommandWords) {
    // Command words match exactly: a different case, a prefix, an extension, a lone dash and an
    // empty word all fail with 10.
    for (const std::string word : {"LIST", "-", "lis", "checkx", ""}) {
        const RunResult r = binq({}, {word, "x"});
        EXPECT_EQ(r.err, "binq: Unknown command " + word + "\n");
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.status, 10);
    }
}

TEST(BinqDriver, NoServiceManagerEndsTheRunWithStatus20) {
    // Both platforms fail the service-manager lookup before any argument is looked at, so even
    // "-h" or no words print nothing to stdout and exit 20.
    for (const Platform platform : {Platform::kNoManager, Platform::kNoDriver}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-h"}, {"list"}, {"check", "x"}, {}, {"LIST"}}) {
            const RunResult r = binq({}, args, platform);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "binq: Unable to get default service manager!\n");
            EXPECT_EQ(r.status, 20);
        }
    }
}

TEST(BinqDriver, MessagePrefixIgnoresTheNameWeRunUnder) {
    TempDir dir;
    const std::string other = dir.file("other-name");
    // The symlink runs binq under another argv[0], yet the prefix stays "binq:".
    ASSERT_EQ(symlink(binqPath().c_str(), other.c_str()), 0);
    const RunResult r = runInSandbox({}, {other, "LIST"});
    EXPECT_EQ(r.err, "binq: Unknown command LIST\n");
    EXPECT_EQ(r.status, 10);
}

TEST(BinqDriver, BothStreamsArriveInOrderWrittenThroughOneFile) {
    // With both streams on one file, the error line comes before the usage text.
    const RunResult r = runInSandbox({}, {"sh", "-c", "binq LIST 2>&1; echo status=$?"});
    EXPECT_EQ(r.out, "binq: Unknown command LIST\n" + kUsage + "status=10\n");
}

TEST(BinqDriver, OutputThatCannotBeWrittenIsAFailure) {
    // A full device, and a closed descriptor whose number the driver
    // connection must not take over.
    for (const std::string redirect : {"> /dev/full", ">&-"}) {
        // The exit status reaches the test through the shell's echo of $?.
        const RunResult r = runInSandbox({}, {"sh", "-c", "binq list " + redirect + "; echo status=$?"});
        EXPECT_EQ(r.out, "status=10\n") << redirect;
        EXPECT_EQ(r.err, "binq: Unable to write to standard output\n") << redirect;
    }
}

}  // namespace
}  // namespace binq::test
