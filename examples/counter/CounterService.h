// A counter shared by all its callers, published as example.ICounter: add to
// it, read it, and be greeted by name. Calls come on a pool of threads, so
// the counter is guarded by a mutex.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/LocalBinder.h"
#include "platform/Parcel.h"

namespace example {

class CounterService : public binq::LocalBinder {
public:
    // The codes it answers; each call starts with the interface token.
    static constexpr uint32_t kAdd = 1;    // i32 amount -> i32 the new total
    static constexpr uint32_t kGet = 2;    // -> i32 the total
    static constexpr uint32_t kGreet = 3;  // s16 name -> s16 greeting, i32 how many were greeted so far

    CounterService();

protected:
    binq::status_t onTransaction(uint32_t code, const binq::Parcel& data, binq::Parcel* reply, uint32_t flags,
                                 const binq::CallerInfo& caller) override;

private:
    binq::status_t add(const binq::Parcel& data, binq::Parcel* reply);
    binq::status_t greet(const binq::Parcel& data, binq::Parcel* reply);

    // Guards everything below: any number of pool threads may be in a call.
    std::mutex mLock;
    int32_t mTotal = 0;
    int32_t mGreeted = 0;
};

}  // namespace example
