/*
 * Answers the counter's calls: onTransaction checks the interface token, then sends add and greet
 * to their helpers, reads the total inline, and hands any other code to LocalBinder. The three
 * calls share mTotal and mGreeted, and each touches them only while holding mLock, because several
 * pool threads may be in calls at once. Arguments are read and replies are written through the
 * Parcel that is passed in. A helper returns the first failing status from a read or a write.
 */
#include "CounterService.h"

#include <limits>
#include <optional>

#include "platform/String16.h"

namespace example {

using binq::kBadValue;
using binq::kOk;
using binq::Parcel;
using binq::status_t;
using binq::String16;

namespace {
constexpr char kInterface[] = "example.ICounter";
}  // namespace

CounterService::CounterService() : LocalBinder(String16(kInterface)) {}

status_t CounterService::onTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                                       const binq::CallerInfo& caller) {
    // A call meant for another interface is refused before its arguments
    // are read: they would mean something else here.
    String16 token;
    // The token is read first, as every call starts with it, and it must equal this object's
    // descriptor or nothing else is read.
    if (data.readInterfaceToken(&token) != kOk || token != descriptor()) return kBadValue;
    switch (code) {
    case kAdd: return add(data, reply);
    case kGet: {
        // The lock is held while the reply is written, so the value is the total at that moment
        // and not one half-changed by an add on another thread.
        std::lock_guard<std::mutex> hold(mLock);
        return reply->writeInt32(mTotal);
    }
    case kGreet: return greet(data, reply);
    }
    // Anything else gets the library's answer: kUnknownTransaction.
    return LocalBinder::onTransaction(code, data, reply, flags, caller);
}

status_t CounterService::add(const Parcel& data, Parcel* reply) {
    int32_t amount = 0;
    if (const status_t status = data.readInt32(&amount); status != kOk) return status;
    std::lock_guard<std::mutex> hold(mLock);
    // The sum is taken in 64 bits so that an overflow can be seen instead of wrapping. For
    // example, with mTotal at 2147483647 and an amount of 1, the sum is 2147483648, which is above
    // the int32 maximum, so the call returns kBadValue.
    const int64_t total = static_cast<int64_t>(mTotal) + amount;
    // Refused, the total stays as it was.
    if (total > std::numeric_limits<int32_t>::max() || total < std::numeric_limits<int32_t>::min()) return kBadValue;
    mTotal = static_cast<int32_t>(total);
    // Still under the lock: the reply carries the total this call produced, even if other adds are
    // waiting.
    return reply->writeInt32(mTotal);
}

status_t CounterService::greet(const Parcel& data, Parcel* reply) {
    std::optional<String16> name;
    if (const status_t status = data.readString16(&name); status != kOk) return status;
    // A null string reads successfully, but there is no name to greet, so it is refused.
    if (!name) return kBadValue;
    const std::u16string greeting = u"Hello, " + name->units() + u"!";
    int32_t greeted;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // The count is taken under the lock, so each greet gets its own number (the third greet
        // gets 3). The string work and the reply writes happen outside the lock.
        greeted = ++mGreeted;
    }
    if (const status_t status = reply->writeString16(String16(greeting)); status != kOk) return status;
    return reply->writeInt32(greeted);
}

}  // namespace example
