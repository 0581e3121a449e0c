// The service manager's object: the table of names, answered on handle 0.
//
// The names themselves live in a ServiceTable; this object reads and writes
// the parcels, holds the services' proxies and forgets a service when its
// process dies.
#pragma once

#include <sys/types.h>

#include <unordered_map>

#include "base/Mutex.h"
#include "platform/BinderProxy.h"
#include "platform/LocalBinder.h"
#include "servicemanager/ServiceTable.h"

namespace binq {

class ServiceRegistry : public LocalBinder {
public:
    ServiceRegistry();

    size_t size() {
        MutexLock hold(mLock);
        return mTable.size();
    }

protected:
    status_t onTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                           const CallerInfo& caller) override;

private:
    class DeathWatcher : public BinderProxy::DeathRecipient {
    public:
        explicit DeathWatcher(ServiceRegistry& registry) : mRegistry(registry) {}
        void binderDied(uint32_t handle) override { mRegistry.forgetHandle(handle); }

    private:
        ServiceRegistry& mRegistry;
    };

    status_t lookup(const Parcel& data, Parcel* reply, const CallerInfo& caller) REQUIRES(mLock);
    status_t add(const Parcel& data, Parcel* reply, const CallerInfo& caller) REQUIRES(mLock);
    status_t list(const Parcel& data, Parcel* reply) REQUIRES(mLock);
    void forgetHandle(uint32_t handle);

    // Lookups and listings are answered on the pool's threads while
    // registrations and deaths come on the loop's: one lock for the table
    // and the proxies.
    Mutex mLock;
    ServiceTable mTable GUARDED_BY(mLock);
    // The proxy of each object some name gives, under its handle.
    std::unordered_map<ServiceTable::ObjectKey, sp<IBinder>> mServices GUARDED_BY(mLock);
    sp<DeathWatcher> mWatcher;
};

}  // namespace binq
