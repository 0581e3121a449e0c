#include "bench/Instance.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace binq::bench {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The numeric entries of a /proc folder: processes, or a process's threads.
std::vector<pid_t> numericEntries(const std::string& path) {
    std::vector<pid_t> ids;
    const std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (dir == nullptr) return ids;
    while (const dirent* entry = readdir(dir.get())) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        if (id > 0 && *end == '\0') ids.push_back(static_cast<pid_t>(id));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

double microseconds(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); }

// A thread's allowed CPUs as a list; empty when it has gone.
std::string cpuList(pid_t tid) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(tid, sizeof set, &set) != 0) return "";
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
        list += (list.empty() ? "" : ",") + std::to_string(cpu) + (last > cpu ? "-" + std::to_string(last) : "");
        cpu = last;
    }
    return list;
}

}  // namespace

std::vector<pid_t> instancePids() { return numericEntries("/proc"); }

InstanceCpu::Clocks InstanceCpu::readClocks() {
    Clocks clocks;
    const pid_t self = getpid();
    for (const pid_t pid : instancePids()) {
        clockid_t clock;
        timespec t;
        // A process that ends between the listing and the reading is not
        // there to read: it counts as gone.
        if (pid == self || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) continue;
        clocks.emplace_back(pid, static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
    }
    return clocks;
}

double InstanceCpu::childrenUs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
}

void InstanceCpu::start() {
    mChildrenBefore = childrenUs();
    mBefore = readClocks();
}

InstanceCpu::Spent InstanceCpu::stop() const {
    const Clocks after = readClocks();
    Spent spent;
    spent.childrenUs = childrenUs() - mChildrenBefore;
    long long othersNs = 0;
    auto before = mBefore.begin();
    for (const auto& [pid, ns] : after) {
        for (; before != mBefore.end() && before->first < pid; ++before) ++spent.lost;
        // A process started in between spent all it has in between; so did
        // one whose clock went back, a new process under a reused pid.
        const bool seen = before != mBefore.end() && before->first == pid;
        const bool same = seen && ns >= before->second;
        othersNs += ns - (same ? before->second : 0);
        if (seen && !same) ++spent.lost;
        if (seen) ++before;
    }
    spent.lost += static_cast<int>(mBefore.end() - before);
    spent.othersUs = static_cast<double>(othersNs) / 1e3;
    return spent;
}

std::string instanceAffinity(size_t* processes) {
    std::string agreed;
    *processes = 0;
    for (const pid_t pid : instancePids()) {
        bool counted = false;
        for (const pid_t tid : numericEntries("/proc/" + std::to_string(pid) + "/task")) {
            const std::string list = cpuList(tid);
            if (list.empty()) continue;  // gone since the listing
            if (!agreed.empty() && list != agreed) return "mixed";
            agreed = list;
            counted = true;
        }
        if (counted) ++*processes;
    }
    return agreed;
}

}  // namespace binq::bench
