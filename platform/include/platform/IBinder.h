// A reference to an object that answers binder calls, in this process (a
// LocalBinder) or in another one (a BinderProxy).
#pragma once

#include <cstdint>

#include "platform/RefBase.h"
#include "platform/Status.h"

namespace binq {

class Parcel;
class LocalBinder;
class BinderProxy;

class IBinder : public RefBase {
public:
    // Every object answers this code with its interface name as the first
    // string of the reply: the four characters '_', 'N', 'T', 'F'.
    static constexpr uint32_t kDescriptorQuery = 0x5F4E5446;
    // The caller does not wait for a reply.
    static constexpr uint32_t kFlagOneway = 0x01;

    // Sends one call and, unless it is one-way, waits for the reply. On
    // failure the reply is left empty with the status recorded in it.
    virtual status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) = 0;

    virtual LocalBinder* localBinder() { return nullptr; }
    virtual BinderProxy* remoteProxy() { return nullptr; }
    virtual const BinderProxy* remoteProxy() const { return nullptr; }
};

}  // namespace binq
