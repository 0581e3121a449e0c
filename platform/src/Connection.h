// This process's one connection to the binder driver: the socket, the
// commands waiting to go out, the references it holds, and the reading of
// the driver's returns.
//
// Threads. The driver keeps one stack of calls per process, so a process
// has one call out at a time (the call slot): the thread that holds it may
// nest calls, as the calls it is answering on the way may call out again.
// One thread at a time reads the driver, and only it: while a serving loop
// runs (serve()), that loop's thread; otherwise the thread holding the call
// slot, for the length of its call. The reader never waits for anything but
// the driver (and, on its own call, a path): it parses each return into a
// DriverReturn and sorts it:
//   - what answers the call out, and calls that arrive while one is out
//     (they may be part of its chain), go to the call's mailbox, which only
//     the slot's holder takes from, waiting for one explicit kind of answer;
//   - two-way calls that reach a serving loop otherwise go to the pool's
//     work queue (PathServer), one-way calls are answered by the reader, in
//     the order they came;
//   - path records go to PathServer or CallerPaths, death notices to their
//     recipients, on the reader's thread; a serving process's path records
//     come instead on its intake, which the pool's threads read
//     (PathServer.h), once the driver has handed it over.
// A pool thread that calls out holds the slot and waits on the mailbox while
// the serving loop reads for it; once the loop has stopped, the slot's
// holder reads for itself. No socket is lent and no lock is recursive.
//
// Locks, never held together, each field marked with its own:
//   mStateLock: the call slot, the reader's role, the mailbox, the path
//   call awaited;
//   mLock: the command queue, the references, the caller's paths, and
//   writes to the socket. Nothing that may take mLock again (a proxy's or a
//   received buffer's destructor) runs while it is held.
//   mPoolLock: the pool's making and stopping.
// A command queued by a thread that holds no call goes out at once when
// another thread may be asleep on the connection; otherwise with the next
// call, or, behind calls on paths, once it has waited 10 ms.
// The frame reader and the returns in hand belong to the reader alone.
//
// It is opened on first use and closed when the process exits, after
// everything made from it that static storage still holds has gone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "CallerPaths.h"
#include "CommandQueue.h"
#include "DriverReturn.h"
#include "PathServer.h"
#include "ReferenceTable.h"
#include "base/Mutex.h"
#include "base/SharedWord.h"
#include "base/UniqueFd.h"
#include "platform/IServiceManager.h"
#include "platform/LocalBinder.h"
#include "platform/Parcel.h"
#include "platform/RefBase.h"
#include "platform/Status.h"
#include "wire/Framing.h"
#include "wire/Records.h"

namespace binq {

class Connection final : public PathServerHost {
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
    sp<IBinder> findLocal(uint64_t id) override;
    // Whether a context manager existed when the driver greeted us.
    bool hadContextManager() const { return mHadContextManager; }
    // The service manager once found, kept for the connection's life.
    sp<IServiceManager> serviceManager();
    void setServiceManager(sp<IServiceManager> manager);

    status_t transact(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
    [[nodiscard]] status_t becomeContextManager(const sp<LocalBinder>& manager);
    // A received buffer is no longer read: the driver may reuse it.
    void releaseBuffer(uint64_t bufferId);

    // Answers incoming calls until the driver closes the connection
    // (kDeadObject) or stopFd, if not -1, becomes readable (kOk). With
    // threads > 0 a pool of that many threads answers calls on direct paths
    // and two-way calls that come through the driver.
    status_t serve(int stopFd, size_t threads);
    // Starts the pool of threads for serve() now, so that callers are
    // offered direct paths from here on. Does nothing once started.
    status_t startPool(size_t threads);
    // Stops the pool, if any: its threads are done when this returns.
    void stopPool();
    // A path call's reply that carries object records, sent through the
    // driver to the caller at the other end of a path, with the ticket of
    // the call it answers.
    status_t sendPathReply(uint64_t caller, const protocol::PathTicket& ticket, uint32_t code, status_t status,
                           const Parcel& reply) override;
    // Sends the commands queued so far.
    void flushQueued() override;
    // Answers a call that came through the driver, and sends the reply.
    void answerIncoming(IncomingCall& call) override;

private:
    // A received buffer's contents, taken out of the frame by the reader
    // for a parcel that another thread fills.
    struct Received {
        std::vector<uint8_t> data;
        std::vector<uint32_t> offsets;
        std::vector<sp<IBinder>> references;
        sp<RefBase> buffer;  // gives the driver's buffer back when it goes
    };
    // What the reader puts in the call's mailbox.
    struct Delivery {
        enum class Kind { kAnswer, kIncoming, kPathReply, kCommandStatus } kind = Kind::kAnswer;
        status_t status = kOk;
        uint64_t seq = 0;   // kPathReply: the ticket of the call it answers
        Received reply;     // kAnswer, kPathReply, when status is kOk
        std::unique_ptr<IncomingCall> call;  // kIncoming
    };
    // What a holder of the call slot waits for.
    enum class Awaited { kAnswer, kCommandStatus };

    [[nodiscard]] bool greet();

    // The call slot. enterCall() waits for it, unless this thread holds it
    // already (a nested call); the serving loop's thread reads the driver
    // meanwhile, as the holder may be waiting for it.
    [[nodiscard]] bool enterCall();
    void leaveCall();
    // Whether this thread is the driver's reader now.
    bool readsDriver() const REQUIRES(mStateLock);
    // Whether another thread may be asleep on the connection (a serving
    // loop, or a call out), so a command queued now would not go out with
    // this thread's next call soon enough.
    bool othersMayWait() const REQUIRES(mStateLock);
    // Sends what is queued at once if othersMayWait().
    void flushIfOthersWait() EXCLUDES(mStateLock, mLock);
    // Makes mPathWake once, before a serving loop first reads.
    void makePathWake() REQUIRES(mStateLock);
    // Wakes a path caller that sleeps on mPathWake.
    void wakePathCaller() REQUIRES(mStateLock);

    // Whether a call may travel on a direct path: two-way, no object
    // records, and from a process no one can call back. Needs mLock.
    bool mayUsePath(const Parcel& data, uint32_t flags) const REQUIRES(mLock);
    // Tells the driver, in the queue, whether to give us paths unasked: as
    // long as we may call on paths at all. Needs mLock.
    void offerToTakePaths() REQUIRES(mLock);
    // Sends the call on a direct path if there is one; false when it must
    // go through the driver instead.
    bool transactOnPath(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags,
                        status_t* status);
    // Waits for the answer to the call just sent on path with ticket seq:
    // on the path or, for a reply carrying object records, from the driver.
    DirectPath::Outcome awaitPathAnswer(DirectPath& path, uint64_t seq, Parcel* reply, status_t* status);
    status_t transactThroughDriver(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                   uint32_t flags);
    // Sends what is queued first if a record of size would take the frame
    // past the driver's cap. Needs mLock.
    [[nodiscard]] status_t makeRoom(size_t size) REQUIRES(mLock);
    [[nodiscard]] status_t queueTransaction(uint32_t command, const protocol::TransactionRecord& record,
                                            const Parcel& data) REQUIRES(mLock);
    // Needs mLock.
    status_t flushCommands() REQUIRES(mLock);

    // Waits, as the holder of the call slot, until what it awaits is in the
    // mailbox, answering the calls that reach it meanwhile.
    status_t awaitAnswer(Awaited awaited, Parcel* reply);
    // Takes the first delivery of the mailbox, reading the driver for it if
    // this thread is the reader, or waiting for the reader. False when the
    // driver has gone.
    bool nextDelivery(Delivery* out);
    // Reads one frame as the holder of the call slot, if the holder is the
    // reader now. False when the driver has gone.
    bool readAsHolder(bool mayBlock = true);
    // The reader: reads one frame and sorts every return in it, parsed
    // whole before any is acted on. forReply: the read waits for a reply,
    // and may spin for it; mayBlock: no frame is known to be there, so what
    // is queued for the driver goes first. False when the driver has gone.
    bool readFrame(bool forReply, bool mayBlock = true);
    void sortReturn(DriverReturn& r);
    // Takes out of the mailbox the reply through the driver to the path
    // call with ticket seq, if it is there.
    bool takePathReply(uint64_t seq, Delivery* out);
    void handleIncoming(const wire::TransactionView& incoming);
    // Hands a call no call of ours waits on to the pool, or answers it.
    void route(std::unique_ptr<IncomingCall> call);
    void handleDeath(uint64_t cookie);
    void handlePathReturn(DriverReturn& r);
    void deliver(Delivery delivery);
    // Takes a received transaction's data out of the frame, with the
    // references it carries and the driver's buffer to give back.
    Received receive(const wire::TransactionView& view);
    static void adopt(Received received, Parcel* into);
    // Notes who owns each handle a received buffer carries. Needs mLock.
    void noteOwners(std::span<const uint8_t> data, const std::vector<uint32_t>& offsets) REQUIRES(mLock);
    // The serving loop: waits for the driver or stopFd; false on stopFd.
    bool waitForDriver(int stopFd);

    // Set at construction, then only read; writes need mLock.
    UniqueFd mSocket;
    bool mHadContextManager = false;

    // The reader's alone. A call made while a frame is being sorted reads
    // the next frame into a buffer of its own.
    wire::FrameReader mReader{protocol::kMaxFrameSize};
    std::vector<uint8_t> mSpareFrame;

    Mutex mStateLock;
    ConditionVariable mStateChanged;  // the slot, the reader, the mailbox
    std::thread::id mCallHolder GUARDED_BY(mStateLock);
    unsigned mCallDepth GUARDED_BY(mStateLock) = 0;
    bool mCallerReads GUARDED_BY(mStateLock) = false;  // the slot's holder is reading
    std::thread::id mServingThread GUARDED_BY(mStateLock);  // the serving loop's, while it reads
    std::deque<Delivery> mMailbox GUARDED_BY(mStateLock);
    sp<IServiceManager> mServiceManager GUARDED_BY(mStateLock);
    // The path call the slot's holder waits for, set before it is sent, so
    // that a reply the reader sorts at once is not taken for a stray; 0
    // when none.
    uint64_t mAwaitedTicket GUARDED_BY(mStateLock) = 0;
    uint64_t mAwaitedPath GUARDED_BY(mStateLock) = 0;
    // Signalled by a serving loop that sorted the awaited path reply into
    // the mailbox, or stopped reading: a path caller that is not the reader
    // sleeps on its path and on this. Made before the loop first reads.
    UniqueFd mPathWake GUARDED_BY(mStateLock);

    Mutex mLock;
    CommandQueue mCommands GUARDED_BY(mLock);
    ReferenceTable mReferences GUARDED_BY(mLock){mCommands};
    CallerPaths mPaths GUARDED_BY(mLock);
    // Where we tell the driver which path call waits for its answer, so
    // that it relays no other reply: the tag of that call's ticket, or 0.
    // Given with the first reply the driver kept for us to claim; set and
    // cleared by the call slot's holder.
    std::shared_ptr<SharedWord> mAwaitWord GUARDED_BY(mLock);
    bool mTakesPaths GUARDED_BY(mLock) = false;  // as last told to the driver

    // Made by startPool before serving and stopped, not destroyed, when the
    // loop ends or the process exits: mPool may still be read meanwhile.
    Mutex mPoolLock;
    std::unique_ptr<PathServer> mPathServer GUARDED_BY(mPoolLock);
    std::atomic<PathServer*> mPool{nullptr};
    // Set by whichever thread finds the driver gone; read by all.
    std::atomic<bool> mBroken{false};
};

}  // namespace binq
