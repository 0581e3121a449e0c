// What the trace names calls by: each process's command name, read once when
// it connects, and the names its objects are registered under with the
// service manager, learnt from the add calls the driver carries to it and
// forgotten when the object dies. Used on the driver's one thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/TransactionObserver.h"

namespace binq::driver {

class TraceNames {
public:
    // A process's command name; empty when it cannot be read.
    using ReadName = std::string (*)(pid_t pid);
    // /proc/PID/comm, as the driver's pid namespace sees it.
    static std::string commandName(pid_t pid);

    explicit TraceNames(ReadName read = commandName) : mRead(read) {}

    void onConnect(pid_t pid) { mProcesses[pid] = mRead(pid); }
    // Empty when unknown.
    std::string processName(pid_t pid) const;
    // The names node is registered under, oldest first; empty for none.
    std::vector<std::string> servicesOf(uint64_t node) const;

    // An add to the service manager is followed from its call, through the
    // object it carries, to a reply that says it was stored.
    void onCall(uint64_t id, const CallSeen& call, const wire::TransactionView& payload);
    void onDelivered(uint64_t id, const std::vector<uint64_t>& nodes);
    void onReply(uint64_t id, const wire::TransactionView& reply);
    void onEnded(uint64_t id) { mAdds.erase(id); }
    void onNodeGone(uint64_t node);

private:
    struct PendingAdd {
        std::string name;
        uint64_t node = 0;
    };
    const ReadName mRead;
    std::unordered_map<pid_t, std::string> mProcesses;
    std::map<uint64_t, PendingAdd> mAdds;  // by call id
    std::unordered_map<uint64_t, std::vector<std::string>> mNamesOf;  // by node
    std::unordered_map<std::string, uint64_t> mNodeOf;  // by name
};

}  // namespace binq::driver
