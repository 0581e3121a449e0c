// binderd: the user-space binder driver daemon.
//
//   binderd [--ready-fd N]
//
// With --ready-fd, writes one line to descriptor N and closes it once the
// driver address is bound, so a supervisor can start clients without polling.

#include <cstdio>
#include <cstring>

#include "base/Readiness.h"
#include "driver/Server.h"

namespace {
constexpr char kUsage[] = "usage: binderd [--ready-fd N]\n";
}  // namespace

int main(int argc, char** argv) {
    int readyFd = -1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(arg, binq::kReadyFdOption) == 0 && i + 1 < argc) {
            const char* value = argv[++i];
            if (!binq::parseReadyFd(value, &readyFd)) {
                std::fprintf(stderr, "binderd: bad --ready-fd value: %s\n", value);
                return 2;
            }
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    binq::driver::Server server;
    const int status = server.listen();
    if (status != 0) {
        std::fprintf(stderr, "binderd: cannot bind the driver address: %s\n", std::strerror(-status));
        return 1;
    }
    binq::announceReady(readyFd);
    const int result = server.run();
    if (result != 0) {
        std::fprintf(stderr, "binderd: %s\n", std::strerror(-result));
        return 1;
    }
    return 0;
}
