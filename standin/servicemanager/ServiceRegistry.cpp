/*
 * Answers the service manager's transactions (lookups, additions and paged name listings), all
 * under one mutex. ServiceTable holds the names and their permission rules, keyed by driver
 * handle, while mServices keeps a strong reference to each registered proxy under that same
 * handle. forgetHandle removes a handle from both, taking the lock itself.
 */
#include "servicemanager/ServiceRegistry.h"

#include <optional>
#include <utility>

#include "platform/Parcel.h"
#include "wire/ServiceManagerCodes.h"

namespace binq {

using namespace servicemanager;

ServiceRegistry::ServiceRegistry()
    : LocalBinder(String16(kInterfaceName)), mWatcher(makeStrong<DeathWatcher>(*this)) {}

status_t ServiceRegistry::onTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t,
                                        const CallerInfo& caller) {
    // Every transaction holds the lock throughout, so mTable and mServices always change together.
    MutexLock hold(mLock);
    switch (code) {
    case kLookup: return lookup(data, reply, caller);
    case kAdd: return add(data, reply, caller);
    case kList: return list(data, reply);
    default: return kUnknownTransaction;
    }
}

status_t ServiceRegistry::lookup(const Parcel& data, Parcel* reply, const CallerInfo& caller) {
    std::optional<String16> name;
    // A missing or null name is a malformed request and fails the transaction itself; an unknown
    // name, or one the caller may not see, yields a null binder in the reply.
    if (data.readString16(&name) != kOk || !name) return kBadValue;
    const std::optional<ServiceTable::ObjectKey> key = mTable.lookup(*name, caller.euid);
    const auto found = key ? mServices.find(*key) : mServices.end();
    return reply->writeStrongBinder(found != mServices.end() ? found->second : nullptr);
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
    // From here on, refusals go into the reply as an int32 status while the transaction itself
    // returns success. Only remote proxies are accepted, so a null or local object is refused.
    if (proxy == nullptr) return reply->writeInt32(kBadValue);
    const status_t allowedToAdd = mTable.checkAdd(*name, caller.euid);
    if (allowedToAdd != kOk) return reply->writeInt32(allowedToAdd);
    // Linked before the name is stored, so a death can never leave it behind.
    if (proxy->linkToDeath(mWatcher) != kOk) return reply->writeInt32(kDeadObject);
    // The driver handle keys both containers, so forgetHandle can find the entry again by handle
    // alone.
    const ServiceTable::ObjectKey key = proxy->handle();
    std::optional<ServiceTable::ObjectKey> replaced;
    const status_t status = mTable.add(*std::move(name), key, caller.euid, std::move(allowed), &replaced);
    if (status != kOk) return reply->writeInt32(status);
    // Re-adding the same handle under another name replaces the held reference rather than adding
    // a second one.
    mServices.insert_or_assign(key, std::move(service));
    // The proxy a name pointed at before goes once no name gives it.
    if (replaced && *replaced != key && !mTable.refersTo(*replaced)) mServices.erase(*replaced);
    return reply->writeInt32(kOk);
}

status_t ServiceRegistry::list(const Parcel& data, Parcel* reply) {
    int32_t hasAfter = 0;
    if (data.readInt32(&hasAfter) != kOk) return kBadValue;
    std::optional<String16> after;
    // The request is an int32 flag, then the cursor name only when the flag is non-zero.
    if (hasAfter != 0 && (data.readString16(&after) != kOk || !after)) return kBadValue;
    const ServiceTable::Page page = mTable.listPage(after);
    Parcel names;
    for (const String16* name : page.names) {
        if (names.writeString16(*name) != kOk) return kNoMemory;
    }
    // The reply is laid out as count, names, then the more flag. The names are built in a separate
    // parcel so the count can precede them.
    status_t status = reply->writeInt32(static_cast<int32_t>(page.names.size()));
    if (status == kOk) status = reply->appendFrom(names);
    if (status == kOk) status = reply->writeInt32(page.more ? 1 : 0);
    return status;
}

// Called without the lock held; it takes the lock for the table work only.
void ServiceRegistry::forgetHandle(uint32_t handle) {
    sp<IBinder> gone;
    {
        MutexLock hold(mLock);
        // The table entries are dropped even when no proxy is held for the handle.
        mTable.forget(handle);
        const auto found = mServices.find(handle);
        if (found == mServices.end()) return;
        gone = std::move(found->second);
        mServices.erase(found);
    }
    // The proxy goes after the lock: letting go of it talks to the driver.
}

}  // namespace binq
