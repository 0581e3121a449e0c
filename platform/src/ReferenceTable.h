// This process's side of object references: one proxy per driver handle,
// and the local objects it has published to the driver under ids. It turns
// a parcel's references into driver records when the parcel is sent, and
// received records back into references.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "CommandQueue.h"
#include "platform/BinderProxy.h"
#include "platform/IBinder.h"
#include "platform/Parcel.h"
#include "platform/RefBase.h"

namespace binq {

class ReferenceTable {
public:
    explicit ReferenceTable(CommandQueue& commands) : mCommands(commands) {}
    ReferenceTable(const ReferenceTable&) = delete;
    ReferenceTable& operator=(const ReferenceTable&) = delete;

    // The proxy for a handle, made on first use. A new proxy takes its own
    // driver reference, queued ahead of any later command, so the handle
    // never lapses while the buffer that carried it is given back.
    sp<IBinder> proxyForHandle(uint32_t handle);
    // A proxy has gone: forget it and give its driver reference back. False
    // when another proxy has taken its place (and its reference) meanwhile.
    bool dropProxy(uint32_t handle, const BinderProxy* proxy);
    BinderProxy* findProxy(uint32_t handle) const;

    // The id under which the driver knows a local object; published on
    // first use and kept as long as the process lives, as the driver may hand
    // the id to other processes at any time.
    uint64_t publish(const sp<IBinder>& local);
    sp<IBinder> findLocal(uint64_t id) const;
    // Whether any local object has been published: someone may call us.
    bool hasPublished() const { return !mLocals.empty(); }

    // Fills in the records of parcel's objects in data, a copy of its bytes
    // on its way to the driver.
    void encodeObjects(const Parcel& parcel, std::span<uint8_t> data);
    // The reference each received record names; null for a null record and
    // for one that names nothing this process holds.
    std::vector<sp<IBinder>> decodeObjects(std::span<const uint8_t> data, const std::vector<uint32_t>& offsets);

    // Lets go of every proxy and published object, for the connection's end.
    void clear();

private:
    CommandQueue& mCommands;
    std::unordered_map<uint32_t, BinderProxy*> mProxies;
    std::unordered_map<uint64_t, sp<IBinder>> mLocals;
    std::unordered_map<const IBinder*, uint64_t> mLocalIds;
    uint64_t mNextLocalId = 1;
};

}  // namespace binq
