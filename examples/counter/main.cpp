// counter-service: publishes one CounterService under a name and answers its
// calls until told to stop (SIGTERM or SIGINT).
//
//   counter-service [--name NAME] [--ready-fd N]
//
// --ready-fd is how binq-sandbox starts a service: it waits for one line on
// descriptor N before it runs its command, so the service must be
// registered and serving by then.

#include <cstdio>
#include <cstring>

#include "CounterService.h"
#include "base/Readiness.h"
#include "platform/ServiceLoop.h"
#include "platform/Status.h"
#include "service/ServiceHost.h"

using namespace binq;

int main(int argc, char** argv) {
    const char* name = "example.counter";
    int readyFd = -1;
    for (int i = 1; i < argc; ++i) {
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value != nullptr && std::strcmp(argv[i], "--name") == 0) {
            name = value;
        } else if (value != nullptr && std::strcmp(argv[i], kReadyFdOption) == 0 && parseReadyFd(value, &readyFd)) {
        } else {
            std::fprintf(stderr, "usage: counter-service [--name NAME] [--ready-fd N]\n");
            return 2;
        }
        ++i;
    }
    // The service manager holds a reference from here on, so the object
    // lives as long as the process serves it.
    const sp<LocalBinder> counter = makeStrong<example::CounterService>();
    if (const status_t status = ServiceHost::addService(String16(name), counter); status != kOk) {
        std::fprintf(stderr, "counter-service: cannot register %s: %s\n", name, statusName(status));
        return 1;
    }
    // The pool first, then the word that we are ready: callers started on
    // that word get direct paths from their first calls.
    if (const status_t status = startServingThreads(); status != kOk) {
        std::fprintf(stderr, "counter-service: cannot start its threads: %s\n", statusName(status));
        return 1;
    }
    announceReady(readyFd);
    const status_t status = ServiceHost::joinLoop();
    return status == kOk ? 0 : 1;
}
