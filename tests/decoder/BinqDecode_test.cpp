// The binq-decode program itself: fed by the real binq call in a sandbox,
// and its exit statuses and messages on bad command lines and input.
#include <gtest/gtest.h>

#include "decoder/DecodeTexts.h"
#include "tests/support/Subprocess.h"

namespace binq::test {
namespace {

// The host started in each sandbox; the expected outputs below show demo.echo replying with the
// token demo.IEcho followed by the call's arguments, and demo.fail replying with status -32 dead
// object.
const std::string kEcho =
    "fixture-host --service demo.echo --interface demo.IEcho --service demo.fail --reply fail:-32";

// The script runs under sh -c, so pipes and quoting in the case strings are handled by the shell.
RunResult pipeline(const std::string& script) { return runInSandbox({kEcho}, {"sh", "-c", script}); }

// Runs script with binq-decode's folder first on PATH, outside any sandbox.
RunResult local(const std::string& script) {
    // shellQuote keeps a folder path with spaces or quotes from breaking the PATH assignment.
    return runProgram({"sh", "-c", "PATH=" + shellQuote(binDir()) + ":$PATH; " + script});
}

struct Failure {
    const char* script;
    // The whole standard error text, trailing newline included, is compared exactly.
    std::string err;
    int status;
};

// Each script must fail with exactly this message and status, printing nothing.
void expectFailures(RunResult (*run)(const std::string&), const std::vector<Failure>& failures) {
    for (const Failure& f : failures) {
        const RunResult r = run(f.script);
        EXPECT_EQ(r.out, "") << f.script;
        EXPECT_EQ(r.err, f.err) << f.script;
        EXPECT_EQ(r.status, f.status) << f.script;
    }
}

// The reply from the real binq, decoded in both formats.
TEST(BinqDecode, DecodesWhatBinqCallPrints) {
    struct Case {
        const char* script;
        std::string out;
    };
    // The second case checks JSON escaping of the embedded quotes, that UTF-8 text passes through
    // byte for byte, and that the intent's unset data and type come out as JSON null.
    const Case cases[] = {
        {"binq call demo.echo 7 i32 42 s16 hello null | binq-decode s16 i32 s16 null",
         "s16 \"demo.IEcho\"\n"
         "i32 42\n"
         "s16 \"hello\"\n"
         "null\n"},
        {"binq call demo.echo 7 s16 'caf\xc3\xa9 \"x\"' intent action=A.B launchFlags=5 component=x/y"
         " | binq-decode --json s16 s16 intent",
         "[\n"
         "  {\"type\":\"s16\",\"value\":\"demo.IEcho\"},\n"
         "  {\"type\":\"s16\",\"value\":\"caf\xc3\xa9 \\\"x\\\"\"},\n"
         "  {\"type\":\"intent\",\"value\":{\"action\":\"A.B\",\"data\":null,\"type\":null,"
         "\"launchFlags\":5,\"component\":\"x/y\"}}\n"
         "]\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = pipeline(c.script);
        EXPECT_EQ(r.out, c.out) << c.script;
        EXPECT_EQ(r.err, "") << c.script;
        EXPECT_EQ(r.status, decode_texts::kExitDecoded) << c.script;
    }
}

TEST(BinqDecode, MustFail) {
    // The offsets come from the token string: demo.IEcho is 4 bytes of length plus 11 units with
    // terminator, 22 bytes padded to 24, so the next value starts at 0x1c. In the no.such case
    // binq's own message reaches standard error first, and the empty pipe makes binq-decode report
    // no input.
    expectFailures(pipeline, {
        {"binq call demo.echo 7 i32 42 | binq-decode s16",
         "binq-decode: 4 bytes left over at 0x0000001c after the last value\n", decode_texts::kExitMismatch},
        {"binq call demo.echo 7 | binq-decode s16 binder",
         "binq-decode: value 2 (binder) at 0x0000001c: expected an object, the dump lists none here\n",
         decode_texts::kExitMismatch},
        {"binq call demo.fail 1 | binq-decode i32", "binq-decode: the call failed: status -32 dead object\n",
         decode_texts::kExitCallFailed},
        {"binq call no.such 1 | binq-decode",
         "binq: Service no.such does not exist\nbinq-decode: not a parcel dump: no input\n",
         decode_texts::kExitBadInput},
    });
}

TEST(BinqDecode, HelpGoesToStandardOutput) {
    const RunResult r = local("binq-decode --help");
    EXPECT_EQ(r.out, decode_texts::kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(BinqDecode, StatusesOfBadCommandLinesAndInput) {
    // 9000000 bytes is over the 8388608-byte input cap. The last case closes standard output with
    // >&-, so writing the JSON fails, which binq-decode reports with the bad-input status.
    expectFailures(local, {
        {"binq-decode i32 word </dev/null", "binq-decode: unknown type 'word' (see binq-decode --help)\n",
         decode_texts::kExitUsage},
        {"binq-decode -x </dev/null", "binq-decode: unknown option '-x' (see binq-decode --help)\n",
         decode_texts::kExitUsage},
        {"echo 'Parcel(1 bytes, 0 objects)' | binq-decode i32",
         "binq-decode: not a parcel dump: line 2: truncated: the header claims 1 bytes, the rows end at 0x00000000\n",
         decode_texts::kExitBadInput},
        {"head -c 9000000 /dev/zero | binq-decode i32", "binq-decode: input larger than 8388608 bytes\n",
         decode_texts::kExitBadInput},
        {"echo 'Parcel(0 bytes, 0 objects)' | binq-decode i32",
         "binq-decode: value 1 (i32) at 0x00000000: needs 4 bytes, 0 left\n", decode_texts::kExitMismatch},
        {"echo 'Parcel(0 bytes, 0 objects)' | binq-decode --json >&-", "binq-decode: cannot write to standard output\n",
         decode_texts::kExitBadInput},
    });
}

}  // namespace
}  // namespace binq::test
