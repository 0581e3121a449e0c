// relay-service: a test service that, while it answers a call, makes one of
// its own, so that tests see calls nest across processes.
//
//   relay-service --name NAME --to SERVICE [--ready-fd N]
//
// Registers NAME; every call to it but the interface query (which it answers
// itself) goes on to SERVICE with the same code, data and flags, and SERVICE's
// reply, or its failure, is the answer.

#include <cstdio>
#include <cstring>
#include <string>

#include "base/Readiness.h"
#include "platform/IServiceManager.h"
#include "platform/LocalBinder.h"
#include "platform/Parcel.h"
#include "platform/ServiceLoop.h"
#include "platform/Status.h"
#include "service/ServiceHost.h"

using namespace binq;

namespace {

class RelayService : public LocalBinder {
public:
    explicit RelayService(String16 to) : LocalBinder(String16("binq.test.IRelay")), mTo(std::move(to)) {}

protected:
    status_t onTransaction(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                           const CallerInfo&) override {
        // Looked up on every call, inside it: the lookup nests too, and the
        // order in which the sandbox starts the services does not matter.
        const sp<IServiceManager> manager = defaultServiceManager();
        if (manager == nullptr) return kDeadObject;
        const sp<IBinder> target = manager->lookupService(mTo);
        if (target == nullptr) return kNameNotFound;
        return target->sendTransaction(code, data, reply, flags);
    }

private:
    const String16 mTo;
};

}  // namespace

int main(int argc, char** argv) {
    const char* name = nullptr;
    const char* to = nullptr;
    int readyFd = -1;
    for (int i = 1; i < argc; i += 2) {
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value != nullptr && std::strcmp(argv[i], "--name") == 0) {
            name = value;
        } else if (value != nullptr && std::strcmp(argv[i], "--to") == 0) {
            to = value;
        } else if (value == nullptr || std::strcmp(argv[i], kReadyFdOption) != 0 || !parseReadyFd(value, &readyFd)) {
            name = nullptr;
            break;
        }
    }
    if (name == nullptr || to == nullptr) {
        std::fprintf(stderr, "usage: relay-service --name NAME --to SERVICE [--ready-fd N]\n");
        return 2;
    }
    // Serving before registering and saying so, as every service here does.
    if (const status_t status = startServingThreads(); status != kOk) {
        std::fprintf(stderr, "relay-service: cannot start its threads: %s\n", statusName(status));
        return 1;
    }
    const sp<LocalBinder> relay = makeStrong<RelayService>(String16(to));
    if (const status_t status = ServiceHost::addService(String16(name), relay); status != kOk) {
        std::fprintf(stderr, "relay-service: cannot register %s: %s\n", name, statusName(status));
        return 1;
    }
    announceReady(readyFd);
    return ServiceHost::joinLoop() == kOk ? 0 : 1;
}
