// svcmgr: the service manager process. Becomes the context manager and
// answers registrations, lookups and listings until the driver goes away.
//
//   svcmgr [--ready-fd N]

#include <cstdio>
#include <cstring>

#include "base/PeerMemory.h"
#include "base/Readiness.h"
#include "platform/ServiceLoop.h"
#include "service/ServiceHost.h"
#include "servicemanager/ServiceRegistry.h"

namespace {
constexpr char kUsage[] = "usage: svcmgr [--ready-fd N]\n";
}  // namespace

int main(int argc, char** argv) {
    binq::returnPeerBuffersToSystem();
    // -1 means no readiness descriptor; -2 marks a bad command line, so every bad form below ends
    // in the same usage text and exit status 2.
    int readyFd = -1;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], binq::kReadyFdOption) == 0) {
        // Only the exact form "--ready-fd N" is accepted, and an N that parseReadyFd rejects is
        // handled like any other bad command line.
        if (!binq::parseReadyFd(argv[2], &readyFd)) readyFd = -2;
    } else if (argc != 1) {
        readyFd = -2;
    }
    if (readyFd == -2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    binq::sp<binq::ServiceRegistry> registry = binq::makeStrong<binq::ServiceRegistry>();
    const binq::status_t status = binq::ServiceHost::becomeContextManager(registry);
    if (status != binq::kOk) {
        std::fprintf(stderr, "svcmgr: cannot become the context manager: %s\n", binq::statusName(status));
        return 1;
    }
    if (binq::startServingThreads() != binq::kOk) {
        std::fputs("svcmgr: cannot start its threads\n", stderr);
        return 1;
    }
    // Readiness is announced only after the context manager is set and the threads are running, so
    // whoever waits on readyFd can query the service manager straight away.
    binq::announceReady(readyFd);
    // main returns 0 only once joinLoop returns.
    binq::ServiceHost::joinLoop();
    return 0;
}
