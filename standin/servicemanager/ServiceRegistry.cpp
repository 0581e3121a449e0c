#include "servicemanager/ServiceRegistry.h"

#include <algorithm>
#include <optional>

#include "platform/Parcel.h"
#include "wire/ServiceManagerCodes.h"

namespace binq {

using namespace servicemanager;

ServiceRegistry::ServiceRegistry()
    : LocalBinder(String16(kInterfaceName)), mWatcher(makeStrong<DeathWatcher>(*this)) {}

status_t ServiceRegistry::onTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t,
                                        const CallerInfo& caller) {
    switch (code) {
    case kLookup: return lookup(data, reply, caller);
    case kAdd: return add(data, reply, caller);
    case kList: return list(data, reply);
    default: return kUnknownTransaction;
    }
}

status_t ServiceRegistry::lookup(const Parcel& data, Parcel* reply, const CallerInfo& caller) {
    std::optional<String16> name;
    if (data.readString16(&name) != kOk || !name) return kBadValue;
    const auto found = mEntries.find(*name);
    sp<IBinder> service;
    if (found != mEntries.end()) {
        const auto& allowed = found->second.allowedUids;
        if (allowed.empty() || std::find(allowed.begin(), allowed.end(), caller.euid) != allowed.end())
            service = found->second.service;
    }
    return reply->writeStrongBinder(service);
}

status_t ServiceRegistry::add(const Parcel& data, Parcel* reply, const CallerInfo& caller) {
    std::optional<String16> name;
    sp<IBinder> service;
    int32_t count = 0;
    if (data.readString16(&name) != kOk || !name || data.readStrongBinder(&service) != kOk ||
        data.readInt32(&count) != kOk || count < 0 || count > 1024) {
        return kBadValue;
    }
    std::vector<uid_t> allowed;
    for (int32_t i = 0; i < count; ++i) {
        int32_t uid;
        if (data.readInt32(&uid) != kOk) return kBadValue;
        allowed.push_back(static_cast<uid_t>(uid));
    }
    BinderProxy* proxy = service == nullptr ? nullptr : service->remoteProxy();
    if (proxy == nullptr) return reply->writeInt32(kBadValue);
    if (name->size() > kMaxNameLength) return reply->writeInt32(kTooLarge);
    const auto found = mEntries.find(*name);
    // Entries of dead processes are already gone, so any entry here is live.
    if (found != mEntries.end() && caller.euid != 0 && caller.euid != found->second.ownerEuid)
        return reply->writeInt32(kPermissionDenied);
    if (proxy->linkToDeath(mWatcher) != kOk) return reply->writeInt32(kDeadObject);
    mEntries.insert_or_assign(*std::move(name), Entry{service, caller.euid, std::move(allowed)});
    return reply->writeInt32(kOk);
}

status_t ServiceRegistry::list(const Parcel& data, Parcel* reply) {
    int32_t hasAfter = 0;
    if (data.readInt32(&hasAfter) != kOk) return kBadValue;
    auto it = mEntries.begin();
    if (hasAfter != 0) {
        std::optional<String16> after;
        if (data.readString16(&after) != kOk || !after) return kBadValue;
        it = mEntries.upper_bound(*after);
    }
    Parcel names;
    int32_t count = 0;
    // The count and the more-flag frame the names.
    size_t pageBytes = 2 * sizeof(int32_t);
    for (; it != mEntries.end() && count < kListPageNames; ++it) {
        // A name takes its length, its units, a terminator and padding.
        const size_t bytes = sizeof(int32_t) + ((it->first.size() + 1) * sizeof(char16_t) + 3) / 4 * 4;
        if (count > 0 && pageBytes + bytes > kListPageBytes) break;
        if (names.writeString16(it->first) != kOk) return kNoMemory;
        pageBytes += bytes;
        ++count;
    }
    status_t status = reply->writeInt32(count);
    if (status == kOk) status = reply->appendFrom(names);
    if (status == kOk) status = reply->writeInt32(it != mEntries.end() ? 1 : 0);
    return status;
}

void ServiceRegistry::forgetHandle(uint32_t handle) {
    std::erase_if(mEntries, [handle](const auto& entry) {
        const BinderProxy* proxy = entry.second.service->remoteProxy();
        return proxy != nullptr && proxy->handle() == handle;
    });
}

}  // namespace binq
