// binq-sandbox as its users see it: exit statuses, the platform's log kept
// away from COMMAND's streams, the fixture argument form that needs no inner
// shell, and --help on every stand-in program.
#include <dirent.h>

#include <gtest/gtest.h>

#include "tests/e2e/BinqRun.h"

namespace binq::test {
namespace {

// Runs the sandbox with its log folder set to dir.
RunResult sandbox(const TempDir& dir, const std::vector<std::string>& args) {
    // env sets TMPDIR so any log the sandbox keeps lands in dir, where filesIn can count it.
    std::vector<std::string> argv = {"env", "TMPDIR=" + dir.path(), binDir() + "/binq-sandbox"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
}

// Returns full paths of the entries in path, without . and ..; a directory that cannot be opened
// yields an empty list.
std::vector<std::string> filesIn(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(path + "/" + name);
        }
        closedir(dir);
    }
    return names;
}

// A run that went wrong names its kept log on one stderr line; returns the log.
std::string keptLog(const TempDir& dir, const RunResult& r) {
    // Exactly one file is expected, the log of this run; with any other count an empty log is
    // returned so later finds fail too.
    const std::vector<std::string> files = filesIn(dir.path());
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return "";
    // rfind at position 0 checks that stderr starts with the prefix.
    EXPECT_EQ(r.err.rfind("binq-sandbox: ", 0), 0u) << r.err;
    // The only newline is the last character, so stderr is a single line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("; the platform's output is in " + files[0] + "\n"), std::string::npos) << r.err;
    return readFile(files[0]);
}

TEST(Sandbox, CommandStatusPassesThroughAndSignalsReadAsShellsDo) {
    TempDir dir;
    const RunResult three = sandbox(dir, {"--", "sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(three.status, 3);
    EXPECT_EQ(three.out, "out\n");
    EXPECT_EQ(three.err, "err\n");
    const RunResult killed = sandbox(dir, {"--", "sh", "-c", "kill -TERM $$"});
    // A command killed by SIGTERM (15) reads as 128 + 15 = 143, as a shell reports it.
    EXPECT_EQ(killed.status, 128 + 15);
    EXPECT_EQ(killed.err, "");
    EXPECT_TRUE(filesIn(dir.path()).empty()) << "a log kept after runs that went well";
}

TEST(Sandbox, PlatformOutputStaysOutOfTheCommandsStreams) {
    TempDir dir;
    // The fixture writes noise to both streams before exec'ing fixture-host; the command's streams
    // must still hold only its own output, and a run that went well keeps no log.
    const RunResult r = sandbox(dir, {"--fixture", "sh -c 'echo noise; echo more noise >&2; exec fixture-host \"$@\"' sh "
                                                   "--service quiet",
                                      "--", "binq", "check", "quiet"});
    EXPECT_EQ(r.out, "Service quiet: found\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(Sandbox, PlatformThatCannotStartKeepsItsLogAndSkipsTheCommand) {
    TempDir dir;
    const RunResult r = sandbox(dir, {"--fixture", "fixture-host --bogus", "--", "echo", "ran"});
    // 124 means the platform never became ready; echo is never run, so stdout stays empty.
    EXPECT_EQ(r.status, 124);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("fixture 'fixture-host --bogus' did not become ready"), std::string::npos) << r.err;
    const std::string log = keptLog(dir, r);
    EXPECT_NE(log.find("fixture-host: unknown option: --bogus\n"), std::string::npos) << log;
    EXPECT_NE(log.find("binq-sandbox: fixture 'fixture-host --bogus' did not become ready\n"), std::string::npos);
}

TEST(Sandbox, CrashedPlatformProcessIsAFault) {
    TempDir dir;
    // Inside the instance's own pid namespace, so only its driver is hit, by
    // SIGABRT, which a sanitizer leaves alone. It is reaped at the latest
    // when the instance stops, so no wait is needed.
    const RunResult r = sandbox(dir, {"--", "sh", "-c",
                                      "for p in /proc/[0-9]*; do [ \"$(cat $p/comm 2>/dev/null)\" = binderd ] && "
                                      "kill -ABRT ${p#/proc/}; done; echo done"});
    // 125 marks a platform fault even though the command itself ran to its end and printed done.
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_NE(r.err.find("the binder driver crashed: Aborted"), std::string::npos) << r.err;
    keptLog(dir, r);
}

TEST(Sandbox, SanitizerExitIsAFault) {
    TempDir dir;
    // The sandbox reports this exit of the fixture as a failed sanitizer check, also with status
    // 125, and the kept log repeats the message.
    const RunResult r =
        sandbox(dir, {"--fixture", "fixture-host --service s --reply exit:86", "--", "binq", "call", "s", "1"});
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("fixture 'fixture-host --service s --reply exit:86' failed a sanitizer check"),
              std::string::npos)
        << r.err;
    EXPECT_NE(keptLog(dir, r).find("failed a sanitizer check\n"), std::string::npos);
}

TEST(Sandbox, BadOptionsAreRefused) {
    TempDir dir;
    // Each list is malformed: an unknown option, no command after --, --fixture-args with no
    // closing ";", and --fixture with no value. All give 124 and usage, and none keeps a log.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--bogus", "--", "true"}, {"--", }, {"--fixture-args", "fixture-host", "--", "true"}, {"--fixture"}}) {
        const RunResult r = sandbox(dir, args);
        EXPECT_EQ(r.status, 124) << args[0];
        EXPECT_NE(r.err.find("usage: binq-sandbox"), std::string::npos) << args[0];
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(Sandbox, FixtureArgumentsNeedNoInnerShell) {
    // A backslash is an escape for fixture-host, so "\\\\" registers one.
    const std::string name = "it's \"odd\" \\ and  spaced";
    const std::string typed = "it's \"odd\" \\\\ and  spaced";
    // These arguments reach the sandbox as argv directly; ";" closes the --fixture-args list.
    const RunResult r = runProgram({binDir() + "/binq-sandbox", "--fixture-args", "fixture-host", "--service", typed,
                                    "--interface", "a b", ";", "--fixture", "fixture-host --service plain", "--", "sh",
                                    "-c", "binq list; binq check \"$1\"", "sh", name});
    // The odd name sorts before plain ('i' before 'p'), so it is listed at index 0 with its "a b"
    // interface.
    EXPECT_EQ(r.out, "Found 2 services:\n0\t" + name + ": [a b]\n1\tplain: [binq.test.IFixture]\nService " + name +
                         ": found\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Sandbox, EveryStandInProgramHasHelp) {
    // Each program's --help must exit 0, start stdout with "usage: <program> ", and write nothing
    // to stderr.
    for (const std::string program : {"binq-sandbox", "binderd", "svcmgr", "fixture-host"}) {
        const RunResult r = runProgram({binDir() + "/" + program, "--help"});
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_EQ(r.out.rfind("usage: " + program + " ", 0), 0u) << program << ": " << r.out;
        EXPECT_EQ(r.err, "") << program;
    }
}

}  // namespace
}  // namespace binq::test
