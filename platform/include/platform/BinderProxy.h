// A reference to an object in another process, known to this process by a
// handle in its driver table. One proxy exists per handle; it holds one
// driver reference, taken when made and given back when destroyed.
#pragma once

#include <cstdint>

#include "platform/IBinder.h"

namespace binq {

class BinderProxy : public IBinder {
public:
    // Told once when the object's process dies, on the thread that reads the
    // driver's returns.
    class DeathRecipient : public RefBase {
    public:
        virtual void binderDied(uint32_t handle) = 0;
    };

    status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override;
    BinderProxy* remoteProxy() override { return this; }
    const BinderProxy* remoteProxy() const override { return this; }

    uint32_t handle() const { return mHandle; }

    // At most one recipient per proxy; a second call replaces the first.
    [[nodiscard]] status_t linkToDeath(const sp<DeathRecipient>& recipient);
    [[nodiscard]] status_t unlinkToDeath();

private:
    // Proxies are made only by the process's reference table, one per handle.
    friend class ReferenceTable;
    friend class Connection;
    static sp<BinderProxy> make(uint32_t handle) { return sp<BinderProxy>(new BinderProxy(handle)); }
    explicit BinderProxy(uint32_t handle) : mHandle(handle) {}
    ~BinderProxy() override;

    const uint32_t mHandle;
    sp<DeathRecipient> mRecipient;
};

}  // namespace binq
