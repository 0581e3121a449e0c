// Whole-process cost of binq commands, measured from outside the process:
// fork, exec, run, exit, reap. Each scenario runs in its own sandbox so the
// registry holds exactly the services it names; within a scenario the
// commands are timed round-robin so machine noise hits them alike. Reports
// medians and the ratios of medians of one run.
//
//   tool_bench [REPS]              run every scenario (default 200 reps)
//   tool_bench --inner REPS LABEL CMD... [--next LABEL CMD...]...

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/ChildProcess.h"
#include "base/UniqueFd.h"

namespace {

using namespace binq;

struct Command {
    std::string label;
    std::vector<std::string> argv;
};

double nowUs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Runs argv with stdout and stderr on /dev/null; returns microseconds, or -1
// if it did not exit with status 0.
double timeOnce(const std::vector<std::string>& argv, int devnull) {
    SpawnOptions options;
    options.stdoutFd = devnull;
    options.stderrFd = devnull;
    ChildProcess child;
    const double start = nowUs();
    if (child.spawn(argv, options) != 0) return -1;
    const int status = child.wait();
    const double elapsed = nowUs() - start;
    return exitCodeOf(status) == 0 ? elapsed : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int inner(int reps, const std::vector<Command>& commands) {
    std::map<std::string, std::vector<double>> samples;
    const UniqueFd devnull(open("/dev/null", O_WRONLY | O_CLOEXEC));
    for (int rep = -3; rep < reps; ++rep) {  // three warm-up rounds
        for (const Command& c : commands) {
            const double us = timeOnce(c.argv, devnull.get());
            if (us < 0) {
                std::fprintf(stderr, "tool_bench: %s failed\n", c.label.c_str());
                return 1;
            }
            if (rep >= 0) samples[c.label].push_back(us);
        }
    }
    for (const Command& c : commands) {
        auto& v = samples[c.label];
        std::sort(v.begin(), v.end());
        std::printf("%-28s median %9.1f us   p10 %9.1f   p90 %9.1f   (n=%zu)\n", c.label.c_str(), median(v),
                    v[v.size() / 10], v[v.size() * 9 / 10], v.size());
    }
    if (samples.count("binq check") && samples.count("static minimal C")) {
        std::printf("ratio binq check / static minimal C: %.2f\n",
                    median(samples["binq check"]) / median(samples["static minimal C"]));
    }
    if (samples.count("binq call") && samples.count("binq check")) {
        std::printf("ratio binq call / binq check: %.2f\n", median(samples["binq call"]) / median(samples["binq check"]));
    }
    return 0;
}

std::string selfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    return path;
}

int runScenario(const std::string& title, const std::string& fixture, const std::vector<std::string>& innerArgs) {
    std::printf("\n== %s\n", title.c_str());
    std::fflush(stdout);
    const std::string binDir = selfPath().substr(0, selfPath().rfind('/'));
    std::vector<std::string> argv = {binDir + "/binq-sandbox"};
    if (!fixture.empty()) {
        argv.push_back("--fixture");
        argv.push_back(fixture);
    }
    argv.push_back("--");
    argv.push_back(selfPath());
    argv.push_back("--inner");
    argv.insert(argv.end(), innerArgs.begin(), innerArgs.end());
    ChildProcess sandbox;
    SpawnOptions options;
    options.nullStdin = false;
    if (sandbox.spawn(argv, options) != 0) return 1;
    return exitCodeOf(sandbox.wait());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--inner") == 0) {
        if (argc < 5) return 2;
        const int reps = std::atoi(argv[2]);
        std::vector<Command> commands(1);
        commands[0].label = argv[3];
        for (int i = 4; i < argc; ++i) {
            if (std::strcmp(argv[i], "--next") == 0 && i + 1 < argc) {
                commands.push_back({argv[++i], {}});
            } else {
                commands.back().argv.push_back(argv[i]);
            }
        }
        return inner(reps, commands);
    }
    const int reps = argc >= 2 ? std::max(10, std::atoi(argv[1])) : 200;
    const std::string r = std::to_string(reps);
    const std::string few = std::to_string(std::max(5, reps / 20));
    int failures = 0;
    failures += runScenario("start-up: one check and one call beside a static C program",
                            "fixture-host --service bench.echo --interface bench.IEcho",
                            {r, "static minimal C", "minimal", "--next", "binq check", "binq", "check", "bench.echo",
                             "--next", "binq call", "binq", "call", "bench.echo", "1", "i32", "5", "s16", "hello"});
    failures += runScenario("list over 1,000 services", "fixture-host --generate 1000 svc.",
                            {r, "binq list (1000)", "binq", "list"});
    failures += runScenario("list over 10,000 services", "fixture-host --generate 10000 svc.",
                            {few, "binq list (10000)", "binq", "list"});
    return failures == 0 ? 0 : 1;
}
