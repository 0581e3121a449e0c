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

    // Every registered name, in ascending order of UTF-16 code units. The
    // list comes in pages; when a page cannot be fetched, the names of the
    // pages before it are returned (none when the service manager cannot be
    // reached). Use the form below to tell a complete list from a cut one.
    virtual Vector<String16> listServiceNames() = 0;
    // The same, telling how it ended: kOk when *names holds every name;
    // otherwise the status of the page that failed, with *names holding the
    // names of the pages before it.
    [[nodiscard]] virtual status_t listServiceNames(Vector<String16>* names) = 0;

    // Registers service under name. An empty allowedUids lets everyone look
    // it up; otherwise only those effective uids get the object. A name held
    // by a live service is taken over only by the same effective uid or root
    // (kPermissionDenied otherwise). A name longer than 1024 UTF-16 code
    // units is refused with kTooLarge.
    [[nodiscard]] virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                              const std::vector<uid_t>& allowedUids) = 0;
};

// The process's service manager, or null promptly when there is no driver or
// no service manager.
sp<IServiceManager> defaultServiceManager();

}  // namespace binq
