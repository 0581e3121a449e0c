#include "platform/BinderProxy.h"

#include "Connection.h"
#include "platform/Parcel.h"

namespace binq {

BinderProxy::~BinderProxy() {
    // At exit the connection may be gone before the last proxy; the driver
    // then drops our references with the socket.
    if (Connection* connection = Connection::current()) connection->dropProxy(*this);
}

status_t BinderProxy::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    Connection* connection = Connection::self();
    if (connection == nullptr) {
        reply->reset();
        reply->setErrorStatus(kDeadObject);
        return kDeadObject;
    }
    return connection->transact(mHandle, code, data, reply, flags);
}

status_t BinderProxy::linkToDeath(const sp<DeathRecipient>& recipient) {
    Connection* connection = Connection::self();
    if (connection == nullptr) return kDeadObject;
    return connection->linkToDeath(*this, recipient);
}

status_t BinderProxy::unlinkToDeath() {
    Connection* connection = Connection::self();
    if (connection == nullptr) return kNameNotFound;
    return connection->linkToDeath(*this, nullptr);
}

}  // namespace binq
