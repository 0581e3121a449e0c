// The service manager's object: the table of names, answered on handle 0.
//
// Names are kept in ascending order of UTF-16 code units, which is the order
// the list gives them in. A service is forgotten when its process dies.
#pragma once

#include <sys/types.h>

#include <map>
#include <vector>

#include "platform/BinderProxy.h"
#include "platform/LocalBinder.h"

namespace binq {

class ServiceRegistry : public LocalBinder {
public:
    ServiceRegistry();

    size_t size() const { return mEntries.size(); }

protected:
    status_t onTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                           const CallerInfo& caller) override;

private:
    struct Entry {
        sp<IBinder> service;
        uid_t ownerEuid;
        std::vector<uid_t> allowedUids;  // empty: anyone
    };
    class DeathWatcher : public BinderProxy::DeathRecipient {
    public:
        explicit DeathWatcher(ServiceRegistry& registry) : mRegistry(registry) {}
        void binderDied(uint32_t handle) override { mRegistry.forgetHandle(handle); }

    private:
        ServiceRegistry& mRegistry;
    };

    status_t lookup(const Parcel& data, Parcel* reply, const CallerInfo& caller);
    status_t add(const Parcel& data, Parcel* reply, const CallerInfo& caller);
    status_t list(const Parcel& data, Parcel* reply);
    void forgetHandle(uint32_t handle);

    std::map<String16, Entry> mEntries;
    sp<DeathWatcher> mWatcher;
};

}  // namespace binq
