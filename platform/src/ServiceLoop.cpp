/*
 * Free entry points that hand serving work to this process's connection. Each one returns kNoInit
 * when Connection::self() has no connection, and otherwise passes on the connection's own status
 * unchanged.
 */
#include "platform/ServiceLoop.h"

#include "Connection.h"

namespace binq {

status_t becomeContextManager(const sp<LocalBinder>& manager) {
    Connection* connection = Connection::self();
    if (connection == nullptr) return kNoInit;
    return connection->becomeContextManager(manager);
}

status_t startServingThreads(size_t threads) {
    Connection* connection = Connection::self();
    if (connection == nullptr) return kNoInit;
    return connection->startPool(threads);
}

status_t serveCalls(int stopFd, size_t threads) {
    Connection* connection = Connection::self();
    if (connection == nullptr) return kNoInit;
    return connection->serve(stopFd, threads);
}

}  // namespace binq
