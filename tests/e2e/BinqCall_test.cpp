// binq call: what reaches the service, byte for byte, and what is printed.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/BinqRun.h"

namespace binq::test {
namespace {

// The interface token for "IFoo": length 4, four units, terminator, padding.
const std::string kToken = "04000000" "490046006f006f00" "00000000";

class BinqCall : public testing::Test {
protected:
    std::string fixture(const std::string& extra = "") const {
        return "fixture-host --log " + shellQuote(log()) + " --service echo --interface IFoo " + extra;
    }
    std::string log() const { return dir.file("log"); }
    std::vector<std::map<std::string, std::string>> received() const { return readLog(log()); }
    // The user's calls, without the descriptor queries.
    std::vector<std::map<std::string, std::string>> calls() const {
        std::vector<std::map<std::string, std::string>> out;
        for (auto& entry : received())
            if (entry["code"] != "0x5f4e5446") out.push_back(entry);
        return out;
    }

    TempDir dir;
};

TEST_F(BinqCall, TokenOnlyWhenNoArguments) {
    const RunResult r = binq({fixture()}, {"call", "echo", "7"});
    EXPECT_EQ(r.out,
              "Result: Parcel(16 bytes, 0 objects)\n"
              "  0x00000000: 00000004 00460049 006f006f 00000000 '....I.F.o.o.....'\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const auto log = received();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].at("code"), "0x5f4e5446");  // the descriptor query first, with no data
    EXPECT_EQ(log[0].at("data"), "");
    EXPECT_EQ(log[1].at("code"), "0x00000007");
    EXPECT_EQ(log[1].at("flags"), "0x00000000");
    EXPECT_EQ(log[1].at("data"), kToken);
    EXPECT_EQ(log[1].at("objects"), "");
    EXPECT_EQ(log[1].at("euid"), std::to_string(geteuid()));
    EXPECT_NE(log[1].at("pid"), "0");
}

// How the code is read is pinned by the lenient-integer unit table; here
// only that it is read that way and goes out as an unsigned 32-bit value.
TEST_F(BinqCall, CodeIsReadLenientlyAndSentAsUnsigned) {
    const RunResult r = binq({fixture()}, {"call", "echo", "-1x"});
    EXPECT_EQ(r.status, 0);
    const auto log = calls();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("code"), "0xffffffff");
}

TEST_F(BinqCall, TypedArgumentsInOrder) {
    const RunResult r = binq({fixture()}, {"call", "echo", "1", "i32", "-5", "s16", "hi", "null", "s16", "i32",
                                           "i32", "12abc", "s16", "", "s16", "a\xFF"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto log = calls();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("data"), kToken +
                                     "fbffffff"                                       // i32 -5
                                     "02000000" "6800690000000000"                    // s16 hi
                                     "316f7262" "00000000" "0000000000000000" "0000000000000000"  // null
                                     "03000000" "6900330032000000"                    // s16 i32
                                     "0c000000"                                       // i32 12abc
                                     "00000000" "00000000"                            // s16 ""
                                     "02000000" "6100fdff00000000");                  // invalid UTF-8
    EXPECT_EQ(log[0].at("objects"), "32:null");
    // The echo comes back and is rendered with its object marked.
    EXPECT_NE(r.out.find("Result: Parcel(92 bytes, 1 objects)\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n  object at 0x00000020: null\n"), std::string::npos);
}

TEST_F(BinqCall, IntentRecordFieldByField) {
    const RunResult r = binq({fixture()}, {"call", "echo", "2", "intent", "component=C", "action=X", "type=T",
                                           "launchFlags=3", "data=D", "action=A", "categories=a,b", "i32", "9"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto log = calls();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("data"), kToken +
                                     "01000000" "41000000"  // action: the later A wins
                                     "01000000" "44000000"  // data
                                     "01000000" "54000000"  // type
                                     "03000000"             // launch flags
                                     "01000000" "43000000"  // component
                                     "00000000" "ffffffff");
}

TEST_F(BinqCall, EmptyIntentAndIntentEndedByKeylessArgument) {
    const RunResult r = binq({fixture()}, {"call", "echo", "3", "i32", "1", "intent", "action=A", ""});
    EXPECT_EQ(r.err, "binq: unknown option \n");
    EXPECT_EQ(r.status, 10);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].at("data"), kToken + "01000000" "01000000" "41000000" "ffffffff" "ffffffff" "00000000"
                                              "ffffffff" "00000000" "ffffffff");
}

// The encoder's messages are pinned by its unit table; here what the whole
// command does around one: what was encoded is still sent, the result is
// printed, then the usage, and the status is 10.
TEST_F(BinqCall, FaultyTrailingArgumentStillSendsThenResultThenUsage) {
    const RunResult r = binq({fixture("--reply empty")}, {"call", "echo", "1", "i32", "4", "I32", "5"});
    EXPECT_EQ(r.err, "binq: unknown option I32\n");
    EXPECT_EQ(r.out, "Result: Parcel(0 bytes, 0 objects)\n" + kUsage);
    EXPECT_EQ(r.status, 10);
    const auto log = calls();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("code"), "0x00000001");
    EXPECT_EQ(log[0].at("data"), kToken + "04000000");
}

// A service scripted with --on answers each code with exactly what was
// asked for, whatever was sent; binq-decode refuses anything more or less.
// Other codes keep --reply, and the log still shows what arrived.
TEST_F(BinqCall, ScriptedRepliesPerCode) {
    const std::string script = fixture(
        "--on 7 i32 42 s16 'hello world' null intent action=A launchFlags=5 --on 8 s16 '' "
        "--on 9 fail:-22 --reply empty");
    const RunResult r = runInSandbox({script}, {"sh", "-c",
                                                "binq call echo 7 i32 1 | binq-decode i32 s16 null intent;"
                                                "binq call echo 8 | binq-decode s16;"
                                                "binq call echo 9; binq call echo 10 s16 x"});
    EXPECT_EQ(r.out,
              "i32 42\n"
              "s16 \"hello world\"\n"
              "null\n"
              "intent action=\"A\" data=null type=null launchFlags=5 component=null\n"
              "s16 \"\"\n"
              "Result: Parcel(status -22 bad value, 0 bytes, 0 objects)\n"
              "Result: Parcel(0 bytes, 0 objects)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const auto log = calls();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].at("data"), kToken + "01000000");
    EXPECT_EQ(log[3].at("code"), "0x0000000a");
}

// A bad REPLY stops the host before it registers anything, with binq
// call's message for the same argument.
TEST_F(BinqCall, ScriptedReplyErrorsStopTheHost) {
    const RunResult r = runProgram({binDir() + "/fixture-host", "--service", "echo", "--on", "7", "i32"});
    EXPECT_EQ(r.err, "fixture-host: no integer supplied for 'i32'\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
}

TEST_F(BinqCall, MissingOperands) {
    const RunResult none = binq({}, {"call"});
    EXPECT_EQ(none.err, "binq: No service specified for call\n");
    EXPECT_EQ(none.out, kUsage);
    EXPECT_EQ(none.status, 10);
    const RunResult noCode = binq({}, {"call", "echo"});
    EXPECT_EQ(noCode.err, "binq: No code specified for call\n");
    EXPECT_EQ(noCode.out, kUsage);
    EXPECT_EQ(noCode.status, 10);
}

TEST_F(BinqCall, ServicesThatDoNotExistGetOnlyTheDescriptorQuery) {
    const RunResult missing = binq({fixture()}, {"call", "nobody", "abc", "i32", "1"});
    EXPECT_EQ(missing.err, "binq: Service nobody does not exist\n");
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.status, 10);
    EXPECT_TRUE(received().empty());

    for (const std::string settings : {"--descriptor-status -1", "--interface ''"}) {
        TempDir fresh;
        const RunResult r =
            binq({"fixture-host --log " + fresh.file("log") + " --service odd " + settings}, {"call", "odd", "1"});
        EXPECT_EQ(r.err, "binq: Service odd does not exist\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 10);
        const auto log = readLog(fresh.file("log"));
        ASSERT_EQ(log.size(), 1u) << settings;
        EXPECT_EQ(log[0].at("code"), "0x5f4e5446");
    }
}

TEST_F(BinqCall, FailedTransactionsShowInTheResultOnly) {
    const RunResult failing = binq({fixture("--reply fail:-22")}, {"call", "echo", "1"});
    EXPECT_EQ(failing.out, "Result: Parcel(status -22 bad value, 0 bytes, 0 objects)\n");
    EXPECT_EQ(failing.err, "");
    EXPECT_EQ(failing.status, 0);

    // The service dies in the middle of the call: the caller is told at once,
    // and the service manager forgets the name.
    const RunResult dying = runInSandbox(
        {fixture("--reply exit:3")}, {"sh", "-c", "binq call echo 1 i32 2; echo status=$?; binq check echo"});
    EXPECT_EQ(dying.out,
              "Result: Parcel(status -32 dead object, 0 bytes, 0 objects)\n"
              "status=0\n"
              "Service echo: not found\n");
    EXPECT_EQ(dying.err, "");
}

}  // namespace
}  // namespace binq::test
