/*
 * Runs one scenario in a fresh binq-sandbox, under taskset when CPUs are given, with this same
 * program as the inner run. The child's stdout comes back through a pipe: ordinary lines are
 * echoed and marked lines become medians. Scenario collects the inner run's item arguments, and
 * runScenario turns them and the fixtures into the sandbox command line.
 */
#include "bench/ScenarioRun.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>

#include "base/ChildProcess.h"
#include "base/UniqueFd.h"

namespace binq::bench {

namespace {

std::string selfPath() {
    char path[4096];
    // readlink does not terminate the path, so one byte is kept for the NUL. On failure n is -1
    // and the path comes out empty.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    return path;
}

// Passes the inner run's output on, keeping the medians it marks.
void forwardOutput(int fd, Medians* medians) {
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<size_t>(n));
        // A line is handled only once its newline has arrived, and partial lines wait in pending
        // for the next read. A last fragment with no newline is neither printed nor kept.
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (!takeMarkedLine(line, medians)) std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
    }
}

}  // namespace

bool runScenario(const Scenario& scenario, const std::string& cpus, Medians* medians) {
    std::printf("\n== %s, %s\n", scenario.title.c_str(),
                cpus.empty() ? "as the machine runs" : ("the instance on CPU " + cpus).c_str());
    std::fflush(stdout);
    const std::string self = selfPath();
    // taskset sets the mask and execs the sandbox, whose every process
    // inherits it through fork and exec.
    std::vector<std::string> argv;
    if (!cpus.empty()) argv = {"taskset", "--cpu-list", cpus};
    // For example, cpus "0", one fixture F and 200 reps give: taskset --cpu-list 0
    // DIR/binq-sandbox --fixture F -- DIR/tool_bench --inner --cpus 0 200 ITEMS...
    argv.push_back(self.substr(0, self.rfind('/')) + "/binq-sandbox");
    for (const std::string& fixture : scenario.fixtures) argv.insert(argv.end(), {"--fixture", fixture});
    argv.insert(argv.end(), {"--", self, "--inner"});
    if (!cpus.empty()) argv.insert(argv.end(), {"--cpus", cpus});
    argv.push_back(std::to_string(scenario.reps));
    argv.insert(argv.end(), scenario.items.begin(), scenario.items.end());
    UniqueFd readEnd, writeEnd;
    if (makePipe(&readEnd, &writeEnd) != 0) return false;
    ChildProcess sandbox;
    SpawnOptions options;
    options.nullStdin = false;
    options.stdoutFd = writeEnd.get();
    if (sandbox.spawn(argv, options) != 0) return false;
    // Our copy of the write end has to close, or read never sees end-of-file and forwardOutput
    // never returns.
    writeEnd.reset();
    const size_t had = medians->size();
    forwardOutput(readEnd.get(), medians);
    // Success also needs exactly one new median for each item.
    return exitCodeOf(sandbox.wait()) == 0 && medians->size() - had == scenario.itemCount;
}

Scenario& Scenario::exec(const std::string& label, const std::vector<std::string>& argv) {
    items.insert(items.end(), {"--exec", label});
    items.insert(items.end(), argv.begin(), argv.end());
    ++itemCount;
    return *this;
}

Scenario& Scenario::counted(const char* option, const std::string& label, int count) {
    items.insert(items.end(), {option, label, std::to_string(count)});
    ++itemCount;
    return *this;
}

std::string firstCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Returns the lowest CPU in our mask, or "0" when the mask cannot be read.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) return std::to_string(cpu);
    return "0";
}

}  // namespace binq::bench
