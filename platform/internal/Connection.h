// This process's one connection to the binder driver: its handle table of
// proxies, its published local objects, and the loop that reads the driver's
// returns. A process has at most one; it is opened on first use.
//
// Everything here runs on the thread that calls into it; the tool and the
// platform's own processes are single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/BinderProxy.h"
#include "platform/LocalBinder.h"
#include "platform/Parcel.h"
#include "platform/RefBase.h"
#include "platform/Status.h"
#include "platform/internal/DriverSocket.h"

namespace binq {

struct TransactionView;

class Connection {
public:
    // The process's connection, opened on first call; null when no driver
    // answers. Never blocks for long: the driver greets at once on connect.
    static Connection* self();

    // Helpers that are harmless no-ops without a connection.
    static void releaseBuffer(uint64_t bufferId);
    static uint64_t publishLocal(const sp<IBinder>& local);
    static sp<IBinder> findLocal(uint64_t id);
    static sp<IBinder> proxyForHandle(uint32_t handle);

    // Whether a context manager existed when the driver greeted us.
    bool hadContextManager() const { return mHadContextManager; }

    status_t transact(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
    [[nodiscard]] status_t becomeContextManager(const sp<LocalBinder>& manager);
    void requestDeath(uint32_t handle);
    void clearDeath(uint32_t handle);
    void dropProxy(uint32_t handle);

    // Answers incoming calls until the driver closes the connection
    // (kDeadObject) or stopFd, if not -1, becomes readable (kOk).
    status_t serve(int stopFd);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

private:
    explicit Connection(int fd) : mFd(fd) {}
    ~Connection();

    void queueCommand(uint32_t command, const void* payload, size_t size);
    void queueTransaction(uint32_t command, uint32_t handle, uint32_t code, uint32_t flags, status_t status,
                          const Parcel& data);
    status_t flushCommands();
    // Reads and handles returns until one answers the innermost outgoing call
    // (stored in reply), or a kRetCommandStatus arrives when awaitCommand is set.
    status_t processReturns(Parcel* reply, bool awaitCommand);
    status_t handleIncoming(TransactionView& incoming);
    void handleDeath(uint64_t cookie);
    // Waits until the driver or the stop descriptor has something; true for
    // a stop with nothing pending from the driver.
    bool stopRequested() const;

    int mFd;
    int mStopFd = -1;
    FrameReader mReader;
    bool mHadContextManager = false;
    bool mBroken = false;
    std::vector<uint8_t> mOut;
    std::vector<uint8_t> mIn;
    size_t mInPos = 0;
    std::unordered_map<uint32_t, BinderProxy*> mProxies;
    std::unordered_map<uint64_t, sp<IBinder>> mLocals;
    std::unordered_map<const IBinder*, uint64_t> mLocalIds;
    uint64_t mNextLocalId = 1;
};

}  // namespace binq
