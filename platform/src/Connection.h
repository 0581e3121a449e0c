// This process's one connection to the binder driver: the socket, the
// commands waiting to go out, the references it holds, and the loop that
// reads the driver's returns.
//
// It is opened on first use and closed when the process exits, after
// everything made from it that static storage still holds has gone. Every
// call runs on the thread that makes it; the tool and the platform's own
// processes are single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CommandQueue.h"
#include "ReferenceTable.h"
#include "base/UniqueFd.h"
#include "platform/IServiceManager.h"
#include "platform/LocalBinder.h"
#include "platform/Parcel.h"
#include "platform/RefBase.h"
#include "platform/Status.h"
#include "wire/Framing.h"
#include "wire/Records.h"

namespace binq {

class Connection {
public:
    // The process's connection, opened on first call; null when no driver
    // answers, or once the process has begun to exit. Never blocks for long:
    // the driver greets at once on connect.
    static Connection* self();
    // The connection if one is open; never opens one.
    static Connection* current();

    explicit Connection(UniqueFd socket) : mSocket(std::move(socket)) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ReferenceTable& references() { return mReferences; }
    // Whether a context manager existed when the driver greeted us.
    bool hadContextManager() const { return mHadContextManager; }
    // The service manager once found, kept for the connection's life.
    sp<IServiceManager>& serviceManager() { return mServiceManager; }

    status_t transact(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
    [[nodiscard]] status_t becomeContextManager(const sp<LocalBinder>& manager);
    void requestDeath(uint32_t handle);
    void clearDeath(uint32_t handle);
    // A received buffer is no longer read: the driver may reuse it.
    void releaseBuffer(uint64_t bufferId) { mCommands.put(protocol::kCmdFreeBuffer, bufferId); }

    // Answers incoming calls until the driver closes the connection
    // (kDeadObject) or stopFd, if not -1, becomes readable (kOk).
    status_t serve(int stopFd);

private:
    [[nodiscard]] bool greet();
    [[nodiscard]] status_t queueTransaction(uint32_t command, const protocol::TransactionRecord& record,
                                            const Parcel& data);
    status_t flushCommands();

    // Reads and handles returns until one answers the innermost outgoing call
    // (stored in reply), or a kRetCommandStatus arrives when awaitCommand is set.
    status_t processReturns(Parcel* reply, bool awaitCommand);
    // Makes sure a return is buffered; false when the loop is to end, with
    // *status saying why.
    bool fillReturns(Parcel* reply, bool awaitCommand, status_t* status);
    // Handles the return at the read position. Sets *status and returns true
    // when it ends the loop.
    bool handleReturn(Parcel* reply, bool awaitCommand, status_t* status);
    void handleIncoming(const wire::TransactionView& incoming);
    bool handleReply(const wire::TransactionView& view, Parcel* reply, status_t* status);
    void handleDeath(uint64_t cookie);
    // Makes a received transaction's data into a parcel that gives the
    // driver's buffer back when it goes.
    void adopt(const wire::TransactionView& view, Parcel* into);
    // Waits until the driver or the stop descriptor has something; true for
    // a stop with nothing pending from the driver.
    bool stopRequested() const;

    UniqueFd mSocket;
    wire::FrameReader mReader{protocol::kMaxFrameSize};
    CommandQueue mCommands;
    ReferenceTable mReferences{mCommands};
    sp<IServiceManager> mServiceManager;
    int mStopFd = -1;
    bool mHadContextManager = false;
    bool mBroken = false;
    std::vector<uint8_t> mIn;
    size_t mInPos = 0;
};

}  // namespace binq
