// binderd: the user-space binder driver daemon.
//
//   binderd [--manager-uid UID] [--trace-fd N [--trace-text]] [--ready-fd N] | --help
//
// --manager-uid names the one uid besides root that may take the context
// manager's seat: the uid the service manager runs as. --trace-fd writes a
// line for every transaction to descriptor N, as JSON or, with --trace-text,
// as text (docs/tracing.md). With --ready-fd, writes one line to descriptor
// N and closes it once the driver address is bound, so a supervisor can
// start clients without polling.

#include <signal.h>
#include <sys/types.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include <memory>

#include "base/PeerMemory.h"
#include "base/Readiness.h"
#include "base/UniqueFd.h"
#include "driver/Server.h"
#include "driver/Trace.h"

namespace {

constexpr char kUsage[] = "usage: binderd [--manager-uid UID] [--trace-fd N [--trace-text]] [--ready-fd N]\n";

bool parseUid(const char* text, std::optional<uid_t>* uid) {
    const char* end = text + std::strlen(text);
    uid_t value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end || stop == text) return false;
    *uid = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    binq::returnPeerBuffersToSystem();
    int readyFd = -1;
    int traceFd = -1;
    bool traceText = false;
    std::optional<uid_t> managerUid;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(arg, "--trace-text") == 0) {
            traceText = true;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (ok && std::strcmp(arg, binq::kReadyFdOption) == 0) {
            ok = binq::parseReadyFd(value, &readyFd);
        } else if (ok && std::strcmp(arg, "--trace-fd") == 0) {
            ok = binq::parseReadyFd(value, &traceFd);  // read as any descriptor number
        } else if (ok && std::strcmp(arg, "--manager-uid") == 0) {
            ok = parseUid(value, &managerUid);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "binderd: bad value for %s: %s\n", arg, value);
            return 2;
        }
        ++i;
    }
    if (traceText && traceFd < 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Made before the server and gone after it: the calls still waiting when
    // the driver stops are written last.
    std::unique_ptr<binq::driver::Trace> trace;
    if (traceFd >= 0) {
        // A trace read through a pipe that closes must not end the driver:
        // the trace stops, the driver goes on (its sockets never signal).
        ::signal(SIGPIPE, SIG_IGN);
        trace = std::make_unique<binq::driver::Trace>(
            binq::UniqueFd(traceFd), traceText ? binq::driver::Trace::Form::kText : binq::driver::Trace::Form::kJson);
    }
    binq::driver::Server server(managerUid);
    server.setObserver(trace.get());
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
