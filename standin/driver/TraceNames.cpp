#include "driver/TraceNames.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "base/UniqueFd.h"
#include "platform/Parcel.h"
#include "platform/Unicode.h"
#include "wire/ServiceManagerCodes.h"

namespace binq::driver {

namespace {

// The call's data as a parcel to read from; its records name no reference,
// which the service manager's add needs none of here.
void readable(const wire::TransactionView& view, Parcel* parcel) {
    const std::vector<uint32_t> offsets = view.offsets();
    parcel->adoptReceived(std::vector<uint8_t>(view.data.begin(), view.data.end()), offsets,
                          std::vector<sp<IBinder>>(offsets.size()), nullptr);
}

}  // namespace

std::string TraceNames::commandName(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return {};
    char text[64];
    const ssize_t n = ::read(fd.get(), text, sizeof text);
    if (n <= 0) return {};
    std::string name(text, static_cast<size_t>(n));
    if (name.back() == '\n') name.pop_back();
    return name;
}

std::string TraceNames::processName(pid_t pid) const {
    const auto found = mProcesses.find(pid);
    return found == mProcesses.end() ? std::string() : found->second;
}

std::vector<std::string> TraceNames::servicesOf(uint64_t node) const {
    const auto found = mNamesOf.find(node);
    return found == mNamesOf.end() ? std::vector<std::string>() : found->second;
}

void TraceNames::onCall(uint64_t id, const CallSeen& call, const wire::TransactionView& payload) {
    if (call.handle != 0 || call.code != servicemanager::kAdd) return;
    Parcel data;
    readable(payload, &data);
    std::optional<String16> name;
    if (data.readString16(&name) != kOk || !name) return;
    mAdds[id] = PendingAdd{utf16ToUtf8(name->units()), 0};
}

void TraceNames::onDelivered(uint64_t id, const std::vector<uint64_t>& nodes) {
    const auto found = mAdds.find(id);
    if (found == mAdds.end()) return;
    // The object follows the name, so it is the call's first record.
    if (nodes.empty() || nodes.front() == 0) mAdds.erase(found);
    else found->second.node = nodes.front();
}

void TraceNames::onReply(uint64_t id, const wire::TransactionView& reply) {
    const auto found = mAdds.find(id);
    if (found == mAdds.end()) return;
    const PendingAdd add = std::move(found->second);
    mAdds.erase(found);
    Parcel data;
    readable(reply, &data);
    int32_t stored = kBadValue;
    if (reply.record.status != kOk || data.readInt32(&stored) != kOk || stored != kOk || add.node == 0) return;
    // A name given again points at its new object only.
    const auto before = mNodeOf.find(add.name);
    if (before != mNodeOf.end()) {
        std::vector<std::string>& names = mNamesOf[before->second];
        std::erase(names, add.name);
        if (names.empty()) mNamesOf.erase(before->second);
    }
    mNodeOf[add.name] = add.node;
    mNamesOf[add.node].push_back(add.name);
}

void TraceNames::onNodeGone(uint64_t node) {
    const auto found = mNamesOf.find(node);
    if (found == mNamesOf.end()) return;
    for (const std::string& name : found->second) mNodeOf.erase(name);
    mNamesOf.erase(found);
}

}  // namespace binq::driver
