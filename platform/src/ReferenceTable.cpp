#include "ReferenceTable.h"

#include "wire/Records.h"

namespace binq {

using namespace protocol;

sp<IBinder> ReferenceTable::proxyForHandle(uint32_t handle) {
    const auto found = mProxies.find(handle);
    if (found != mProxies.end() && found->second->tryIncStrong()) {
        sp<IBinder> proxy(found->second);
        found->second->decStrong();
        return proxy;
    }
    // The table does not own proxies: whoever holds one does, and its
    // destructor takes it out of the table again. One whose last reference
    // went on another thread is still listed while its destructor waits for
    // the lock: the new proxy takes its place and its driver reference.
    sp<BinderProxy> proxy = BinderProxy::make(handle);
    const bool replacing = found != mProxies.end();
    mProxies[handle] = proxy.get();
    if (!replacing && handle != kContextManagerHandle) mCommands.put(kCmdAcquire, handle);
    return proxy;
}

bool ReferenceTable::dropProxy(uint32_t handle, const BinderProxy* proxy) {
    const auto found = mProxies.find(handle);
    if (found == mProxies.end() || found->second != proxy) return false;
    mProxies.erase(found);
    if (handle != kContextManagerHandle) mCommands.put(kCmdRelease, handle);
    return true;
}

BinderProxy* ReferenceTable::findProxy(uint32_t handle) const {
    const auto found = mProxies.find(handle);
    return found == mProxies.end() ? nullptr : found->second;
}

uint64_t ReferenceTable::publish(const sp<IBinder>& local) {
    const auto found = mLocalIds.find(local.get());
    if (found != mLocalIds.end()) return found->second;
    const uint64_t id = mNextLocalId++;
    mLocals.emplace(id, local);
    mLocalIds.emplace(local.get(), id);
    return id;
}

sp<IBinder> ReferenceTable::findLocal(uint64_t id) const {
    const auto found = mLocals.find(id);
    return found == mLocals.end() ? nullptr : found->second;
}

void ReferenceTable::encodeObjects(const Parcel& parcel, std::span<uint8_t> data) {
    const auto& offsets = parcel.objectOffsets();
    const auto& references = parcel.objectReferences();
    for (size_t i = 0; i < offsets.size(); ++i) {
        ObjectRecord record{};
        record.type = kObjectBinder;
        const sp<IBinder>& binder = references[i];
        if (binder == nullptr) {
            // A null reference: the record as made.
        } else if (const BinderProxy* proxy = binder->remoteProxy()) {
            record.type = kObjectHandle;
            record.value = proxy->handle();
        } else {
            record.value = record.cookie = publish(binder);
        }
        if (offsets[i] <= data.size() && data.size() - offsets[i] >= sizeof record)
            wire::setObjectAt(data, offsets[i], record);
    }
}

std::vector<sp<IBinder>> ReferenceTable::decodeObjects(std::span<const uint8_t> data,
                                                       const std::vector<uint32_t>& offsets) {
    std::vector<sp<IBinder>> references(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
        ObjectRecord record;
        if (!wire::objectAt(data, offsets[i], &record)) continue;
        if (record.type == kObjectBinder && record.value != 0) {
            references[i] = findLocal(record.value);
        } else if (record.type == kObjectHandle && record.value <= UINT32_MAX) {
            references[i] = proxyForHandle(static_cast<uint32_t>(record.value));
        }
    }
    return references;
}

void ReferenceTable::clear() {
    // Proxies outliving the connection find no table when they go.
    mProxies.clear();
    mLocalIds.clear();
    mLocals.clear();
}

}  // namespace binq
