/*
 * Serves calls on an object in this process. A direct call and a dispatched one both pass through
 * the onIncoming hook first. The descriptor query and ping codes are then answered here, and every
 * other code goes to onTransaction.
 */
#include "platform/LocalBinder.h"

#include <unistd.h>

#include "platform/Parcel.h"

namespace binq {

status_t LocalBinder::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    // An in-process call names this process's pid and effective uid as its caller.
    const CallerInfo self{getpid(), geteuid()};
    // Rewinds the data so the handler reads the parcel from its start.
    data.setDataPosition(0);
    return dispatch(code, data, reply, flags, self);
}

status_t LocalBinder::dispatch(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                               const CallerInfo& caller) {
    onIncoming(code, data, flags, caller);
    // The two reserved codes never reach onTransaction, so a subclass override only handles other
    // codes.
    if (code == kDescriptorQuery) return onDescriptorQuery(reply, caller);
    if (code == kPing) return kOk;
    return onTransaction(code, data, reply, flags, caller);
}

void LocalBinder::onIncoming(uint32_t, const Parcel&, uint32_t, const CallerInfo&) {}

status_t LocalBinder::onDescriptorQuery(Parcel* reply, const CallerInfo&) {
    return reply->writeString16(mDescriptor);
}

status_t LocalBinder::onTransaction(uint32_t, const Parcel&, Parcel*, uint32_t, const CallerInfo&) {
    return kUnknownTransaction;
}

}  // namespace binq
