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

    // Answers one incoming call: the descriptor query by onDescriptorQuery,
    // everything else by onTransaction. A non-zero status fails the call.
    status_t dispatch(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags, const CallerInfo& caller);

    const String16& descriptor() const { return mDescriptor; }

protected:
    virtual status_t onDescriptorQuery(Parcel* reply, const CallerInfo& caller);
    virtual status_t onTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                                   const CallerInfo& caller);

private:
    const String16 mDescriptor;
};

}  // namespace binq
