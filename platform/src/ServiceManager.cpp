#include <algorithm>
#include <optional>

#include "platform/IServiceManager.h"
#include "platform/LocalBinder.h"
#include "platform/Parcel.h"
#include "Connection.h"
#include "wire/Protocol.h"
#include "wire/ServiceManagerCodes.h"

namespace binq {

namespace {

using namespace servicemanager;

class ServiceManagerProxy : public IServiceManager {
public:
    explicit ServiceManagerProxy(sp<IBinder> remote) : mRemote(std::move(remote)) {}

    sp<IBinder> lookupService(const String16& name) override {
        Parcel data;
        Parcel reply;
        sp<IBinder> service;
        if (data.writeString16(name) != kOk) return nullptr;
        if (mRemote->sendTransaction(kLookup, data, &reply, 0) != kOk) return nullptr;
        if (reply.readStrongBinder(&service) != kOk) return nullptr;
        return service;
    }

    Vector<String16> listServiceNames() override {
        Vector<String16> names;
        (void)listServiceNames(&names);
        return names;
    }

    status_t listServiceNames(Vector<String16>* names) override {
        *names = Vector<String16>();
        std::optional<String16> last;
        for (;;) {
            Parcel data;
            Parcel reply;
            status_t status = data.writeInt32(last ? 1 : 0);
            if (status == kOk && last) status = data.writeString16(*last);
            if (status == kOk) status = mRemote->sendTransaction(kList, data, &reply, 0);
            bool more = false;
            if (status == kOk) status = readPage(reply, last, names, &more);
            if (status != kOk || !more) return status;
            last = (*names)[names->size() - 1];
        }
    }

    status_t addService(const String16& name, const sp<IBinder>& service,
                        const std::vector<uid_t>& allowedUids) override {
        Parcel data;
        Parcel reply;
        status_t status = data.writeString16(name);
        if (status == kOk) status = data.writeStrongBinder(service);
        if (status == kOk) status = data.writeInt32(static_cast<int32_t>(allowedUids.size()));
        for (const uid_t uid : allowedUids) {
            if (status == kOk) status = data.writeInt32(static_cast<int32_t>(uid));
        }
        if (status == kOk) status = mRemote->sendTransaction(kAdd, data, &reply, 0);
        int32_t result = kOk;
        if (status == kOk) status = reply.readInt32(&result);
        return status == kOk ? result : status;
    }

private:
    // Appends one page's names. Names must ascend, from after the last one
    // already listed, and a page that says more follows must not be empty:
    // otherwise a confused service manager could keep the listing going for
    // ever.
    static status_t readPage(const Parcel& reply, const std::optional<String16>& after, Vector<String16>* names,
                             bool* more) {
        int32_t count = 0;
        if (reply.readInt32(&count) != kOk || count < 0) return kBadValue;
        // Room for the page at once, so a long list is not copied as it
        // grows; a name takes at least eight bytes of the reply, so a count
        // the reply cannot hold reserves no more than the reply could.
        const size_t fits = (reply.dataSize() - reply.dataPosition()) / 8;
        names->reserve(names->size() + std::min(static_cast<size_t>(count), fits));
        const String16* previous = after ? &*after : nullptr;
        for (int32_t i = 0; i < count; ++i) {
            std::optional<String16> name;
            if (reply.readString16(&name) != kOk || !name || (previous != nullptr && !(*previous < *name)))
                return kBadValue;
            names->add(*std::move(name));
            previous = &(*names)[names->size() - 1];
        }
        int32_t flag = 0;
        if (reply.readInt32(&flag) != kOk || (flag != 0 && count == 0)) return kBadValue;
        *more = flag != 0;
        return kOk;
    }

    sp<IBinder> mRemote;
};

}  // namespace

sp<IServiceManager> defaultServiceManager() {
    Connection* connection = Connection::self();
    if (connection == nullptr) return nullptr;
    if (sp<IServiceManager> cached = connection->serviceManager(); cached != nullptr) return cached;
    sp<IBinder> remote = connection->proxyForHandle(protocol::kContextManagerHandle);
    if (!connection->hadContextManager()) {
        // One may have arrived since we connected; ask it directly.
        Parcel data;
        Parcel reply;
        if (remote->sendTransaction(LocalBinder::kPing, data, &reply, 0) != kOk) return nullptr;
    }
    connection->setServiceManager(makeStrong<ServiceManagerProxy>(std::move(remote)));
    return connection->serviceManager();
}

}  // namespace binq
