// This process's one connection to the binder driver: the socket, the
// commands waiting to go out, the references it holds, and the loop that
// reads the driver's returns.
//
// It is opened on first use and closed when the process exits, after
// everything made from it that static storage still holds has gone. Every
// call runs on the thread that makes it. One thread at a time reads the
// driver: the caller, or the serving loop; the threads of a serving pool
// only answer calls on direct paths, and share the queue of commands and
// the table of references, which a lock guards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "CallerPaths.h"
#include "CommandQueue.h"
#include "PathServer.h"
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

    // The proxy for a handle, made on first use.
    sp<IBinder> proxyForHandle(uint32_t handle);
    // A proxy has gone: its driver reference and death request are given back.
    void dropProxy(const BinderProxy& proxy);
    // Sets or clears (null) a proxy's death recipient.
    status_t linkToDeath(BinderProxy& proxy, const sp<BinderProxy::DeathRecipient>& recipient);
    sp<IBinder> findLocal(uint64_t id);
    // Whether a context manager existed when the driver greeted us.
    bool hadContextManager() const { return mHadContextManager; }
    // The service manager once found, kept for the connection's life.
    sp<IServiceManager>& serviceManager() { return mServiceManager; }

    status_t transact(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
    [[nodiscard]] status_t becomeContextManager(const sp<LocalBinder>& manager);
    // A received buffer is no longer read: the driver may reuse it.
    void releaseBuffer(uint64_t bufferId);

    // Answers incoming calls until the driver closes the connection
    // (kDeadObject) or stopFd, if not -1, becomes readable (kOk). With
    // threads > 0 a pool of that many threads answers calls on direct paths.
    status_t serve(int stopFd, size_t threads);
    // Starts the pool of threads for serve() now, so that callers are
    // offered direct paths from here on. Does nothing once started.
    status_t startPool(size_t threads);
    // Stops the pool, if any: its threads are done when this returns.
    void stopPool() {
        if (mPathServer != nullptr) mPathServer->stop();
    }
    // A path call's reply that carries object records, sent through the
    // driver to the caller at the other end of a path, with the call's
    // ticket.
    status_t sendPathReply(uint64_t caller, const protocol::PathTicket& ticket, uint32_t code, status_t status,
                           const Parcel& reply);
    // Sends the commands queued so far.
    void flushQueued();
    // Answers a call that came through the driver, and sends the reply.
    void answerIncoming(IncomingCall& call);
    // From a pool thread: returns once everything the driver had sent when
    // it was called has been handled (a grant, say), or after a short while.
    void catchUp();

private:
    [[nodiscard]] bool greet();
    // Whether a call may travel on a direct path: two-way, no object
    // records, and from a process no one can call back.
    bool mayUsePath(const Parcel& data, uint32_t flags);
    // Sends the call on a direct path if there is one; false when it must
    // go through the driver instead.
    bool transactOnPath(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                        status_t* status);
    // Waits for the answer to the call just sent on path, on the path or,
    // for a reply carrying object records, from the driver.
    DirectPath::Outcome awaitPathAnswer(DirectPath& path, Parcel* reply, status_t* status);
    status_t transactThroughDriver(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                   uint32_t flags);
    // The driver's returns about direct paths.
    bool handlePathReturn(uint32_t code, const protocol::PathRecord& record);
    bool handlePathReply(const wire::TransactionView& view, Parcel* reply, status_t* status);
    // Notes who owns each handle a received buffer carries.
    void noteOwners(std::span<const uint8_t> data, const std::vector<uint32_t>& offsets);
    [[nodiscard]] status_t queueTransaction(uint32_t command, const protocol::TransactionRecord& record,
                                            const Parcel& data, const protocol::PathTicket* ticket = nullptr);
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
    // serving: the call reached the serving loop itself, not a wait for a
    // reply of ours.
    void handleIncoming(const wire::TransactionView& incoming, bool serving);
    bool handleReply(const wire::TransactionView& view, Parcel* reply, status_t* status);
    void handleDeath(uint64_t cookie);
    // Makes a received transaction's data into a parcel that gives the
    // driver's buffer back when it goes.
    void adopt(const wire::TransactionView& view, Parcel* into);
    // The reader's progress, for catchUp(): a frame read, and one handled
    // with whether more are buffered.
    void noteFrameRead();
    void noteFrameHandled(bool moreBuffered);
    // What the serving loop waits for: the driver, the stop descriptor, or
    // a pool thread that wants to call out.
    enum class Wait { kDriver, kStop, kYield };
    Wait waitForDriver();
    // Lets the pool's threads read the driver for calls of their own, and
    // returns once they are done.
    void yieldReader();
    status_t transactFromPool(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);

    UniqueFd mSocket;
    wire::FrameReader mReader{protocol::kMaxFrameSize};
    // Guards the queue, the references and writes to the socket. Recursive:
    // letting go of a reference under it may give back another.
    std::recursive_mutex mLock;
    CommandQueue mCommands;
    ReferenceTable mReferences{mCommands};
    CallerPaths mPaths;
    // The path whose reply is to come through the driver; 0 when none.
    uint64_t mAwaitingPath = 0;
    std::unique_ptr<PathServer> mPathServer;
    // Held by whoever reads the driver: the serving loop, or a thread
    // waiting for the reply to its own call. The serving loop lends it to
    // the pool's threads (mYield, mBorrowers) when they call out.
    std::recursive_mutex mReading;
    UniqueFd mYield;
    std::mutex mBorrowLock;
    std::condition_variable mBorrowDone;
    int mBorrowers = 0;
    std::mutex mProgressLock;
    std::condition_variable mProgress;
    bool mFrameInHand = false;
    bool mMoreBuffered = false;
    sp<IServiceManager> mServiceManager;
    int mStopFd = -1;
    bool mHadContextManager = false;
    // Set by whichever thread finds the driver gone; read by all.
    std::atomic<bool> mBroken{false};
    std::vector<uint8_t> mIn;
    size_t mInPos = 0;
};

}  // namespace binq
