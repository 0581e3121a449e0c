// An object that lives in this process and answers calls. Services subclass
// it and implement onTransaction.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/IBinder.h"
#include "platform/String16.h"

namespace binq {

struct CallerInfo {
    pid_t pid = 0;
    uid_t euid = 0;
};

class LocalBinder : public IBinder {
public:
    // Answered with an empty reply by every local object: is it alive?
    static constexpr uint32_t kPing = 0x5F504E47;

    explicit LocalBinder(String16 descriptor) : mDescriptor(std::move(descriptor)) {}

    // Calls onTransaction directly, as if from this process.
    status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override;
    LocalBinder* localBinder() override { return this; }

    // Answers one incoming call: first shows it to onIncoming as it arrived,
    // then the descriptor query goes to onDescriptorQuery, the ping is
    // answered here, and everything else goes to onTransaction. A non-zero
    // status fails the call.
    status_t dispatch(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags, const CallerInfo& caller);

    const String16& descriptor() const { return mDescriptor; }

protected:
    // Sees every incoming call, whatever its code, before it is answered; a
    // service that records its traffic hooks in here. Does nothing by default.
    virtual void onIncoming(uint32_t code, const Parcel& data, uint32_t flags, const CallerInfo& caller);
    virtual status_t onDescriptorQuery(Parcel* reply, const CallerInfo& caller);
    virtual status_t onTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                                   const CallerInfo& caller);

private:
    const String16 mDescriptor;
};

}  // namespace binq
