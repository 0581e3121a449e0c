#include "platform/service/ServiceHost.h"

#include "platform/IServiceManager.h"
#include "platform/internal/Connection.h"

namespace binq {

status_t ServiceHost::addService(const String16& name, const sp<LocalBinder>& service,
                                 const std::vector<uid_t>& allowedUids) {
    sp<IServiceManager> manager = defaultServiceManager();
    if (manager == nullptr) return kNoInit;
    return manager->addService(name, sp<IBinder>(service), allowedUids);
}

status_t ServiceHost::becomeContextManager(const sp<LocalBinder>& manager) {
    Connection* connection = Connection::self();
    if (connection == nullptr) return kNoInit;
    return connection->becomeContextManager(manager);
}

status_t ServiceHost::joinLoop() {
    Connection* connection = Connection::self();
    if (connection == nullptr) return kNoInit;
    return connection->serve();
}

}  // namespace binq
