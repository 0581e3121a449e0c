#include "service/ServiceHost.h"

#include "base/StopSignals.h"
#include "platform/IServiceManager.h"
#include "platform/ServiceLoop.h"

namespace binq {

status_t ServiceHost::addService(const String16& name, const sp<LocalBinder>& service,
                                 const std::vector<uid_t>& allowedUids) {
    sp<IServiceManager> manager = defaultServiceManager();
    if (manager == nullptr) return kNoInit;
    return manager->addService(name, sp<IBinder>(service), allowedUids);
}

status_t ServiceHost::becomeContextManager(const sp<LocalBinder>& manager) {
    return binq::becomeContextManager(manager);
}

status_t ServiceHost::joinLoop(size_t threads) {
    StopSignals stop;
    // Without the stop descriptor a signal still ends the process, only not
    // through the normal exit path.
    return serveCalls(stop.open() == 0 ? stop.fd() : -1, threads);
}

}  // namespace binq
