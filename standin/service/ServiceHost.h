// What a service process needs beyond LocalBinder: publishing objects under
// a name and answering their calls.
#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/LocalBinder.h"
#include "platform/RefBase.h"
#include "platform/ServiceLoop.h"
#include "platform/Status.h"
#include "platform/String16.h"

namespace binq {

class ServiceHost {
public:
    // Registers service under name with the service manager.
    [[nodiscard]] static status_t addService(const String16& name, const sp<LocalBinder>& service,
                                             const std::vector<uid_t>& allowedUids = {});
    // Makes this process the context manager with manager as handle 0.
    [[nodiscard]] static status_t becomeContextManager(const sp<LocalBinder>& manager);
    // Answers incoming calls, on this thread and a pool of threads more
    // (see serveCalls), until the driver goes away (kDeadObject) or SIGTERM
    // or SIGINT arrives (kOk), so that the process can end through its
    // normal exit path.
    static status_t joinLoop(size_t threads = kDefaultServingThreads);
};

}  // namespace binq
