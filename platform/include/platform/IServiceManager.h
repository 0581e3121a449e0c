// The service manager: the registry of named services, reached through the
// context manager handle.
#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/IBinder.h"
#include "platform/RefBase.h"
#include "platform/Status.h"
#include "platform/String16.h"
#include "platform/Vector.h"

namespace binq {

class IServiceManager : public RefBase {
public:
    // The object registered under exactly this name, or null when there is
    // none, when lookup is restricted and the caller is not allowed, or when
    // the service manager cannot be reached.
    virtual sp<IBinder> lookupService(const String16& name) = 0;

    // Every registered name, in ascending order of UTF-16 code units. Empty
    // when the service manager cannot be reached.
    virtual Vector<String16> listServiceNames() = 0;

    // Registers service under name. An empty allowedUids lets everyone look
    // it up; otherwise only those effective uids get the object. A name held
    // by a live service is taken over only by the same effective uid or root
    // (kPermissionDenied otherwise).
    [[nodiscard]] virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                              const std::vector<uid_t>& allowedUids) = 0;
};

// The process's service manager, or null promptly when there is no driver or
// no service manager.
sp<IServiceManager> defaultServiceManager();

}  // namespace binq
