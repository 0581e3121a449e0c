// svcmgr: the service manager process. Becomes the context manager and
// answers registrations, lookups and listings until the driver goes away.
//
//   svcmgr [--ready-fd N]

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/service/ServiceHost.h"
#include "platform/servicemanager/ServiceRegistry.h"

int main(int argc, char** argv) {
    int readyFd = -1;
    if (argc == 3 && std::strcmp(argv[1], "--ready-fd") == 0) {
        // The whole argument must parse as a non-negative int: trailing characters, overflow or a
        // negative number all set -2, the usage error.
        const auto [end, error] = std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), readyFd);
        if (error != std::errc() || *end != '\0' || readyFd < 0) readyFd = -2;
    } else if (argc != 1) {
        readyFd = -2;
    }
    if (readyFd == -2) {
        std::fprintf(stderr, "usage: svcmgr [--ready-fd N]\n");
        return 2;
    }
    binq::sp<binq::ServiceRegistry> registry = binq::makeStrong<binq::ServiceRegistry>();
    const binq::status_t status = binq::ServiceHost::becomeContextManager(registry);
    if (status != binq::kOk) {
        std::fprintf(stderr, "svcmgr: cannot become the context manager: %s\n", binq::statusName(status));
        return 1;
    }
    // Written only once becoming the context manager has succeeded, so whoever waits on the
    // descriptor learns that the role is held; a failed write is ignored.
    if (readyFd >= 0) {
        (void)!::write(readyFd, "ready\n", 6);
        ::close(readyFd);
    }
    // The loop's status is not checked: the process exits 0 whenever it returns.
    binq::ServiceHost::joinLoop();
    return 0;
}
