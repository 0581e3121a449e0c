// The process's connection: opening and closing it, the references it
// holds, the commands queued for the driver, and calls through the driver.
#include "Connection.h"

#include <memory>

#include "wire/DriverAddress.h"

namespace binq {

using namespace protocol;

namespace {

// How long a new connection waits for the driver's greeting. The driver
// greets as soon as it accepts, so only a wedged driver makes us wait.
constexpr int kHelloTimeoutMs = 3000;

// kCmdOpenPath's payload: the handle whose owner to reach.
struct OpenPathRecord {
    uint32_t handle;
    uint32_t reserved;
};

// The process's connection, owned by the holder below and reached through
// these plain globals: they outlive every static object, so a proxy or a
// received buffer that some other static still holds at exit finds no
// connection rather than a destroyed one. Once the holder is gone, no
// connection is opened again.
constinit std::atomic<Connection*> gConnection = nullptr;
constinit std::atomic<bool> gEnded = false;

struct ProcessConnection {
    std::unique_ptr<Connection> connection;
    ~ProcessConnection() {
        // The pool's threads reach the connection through gConnection too:
        // they are done before it is cleared.
        if (connection != nullptr) connection->stopPool();
        gEnded = true;
        gConnection = nullptr;
        connection.reset();
    }
};

}  // namespace

Connection* Connection::self() {
    if (Connection* open = gConnection.load(); open != nullptr) return open->mBroken ? nullptr : open;
    // The first connection is made by whichever thread gets here first; the
    // others wait for it, so a process never holds two.
    static Mutex opening;
    MutexLock hold(opening);
    if (Connection* open = gConnection.load(); open != nullptr) return open->mBroken ? nullptr : open;
    if (gEnded) return nullptr;
    UniqueFd socket = wire::connectToDriver();
    if (!socket.valid()) return nullptr;
    auto connection = std::make_unique<Connection>(std::move(socket));
    if (!connection->greet()) return nullptr;
    // Made on first use, so it is destroyed after every static made before
    // the first connection and before every one made later.
    static ProcessConnection holder;
    holder.connection = std::move(connection);
    gConnection = holder.connection.get();
    return gConnection;
}

Connection* Connection::current() { return gConnection; }

Connection::~Connection() {
    // The pool first, as its threads use everything else; then the service
    // manager's proxy, every other reference and the paths, then the
    // socket: the reverse of the order they were made in. What goes is
    // taken out under the lock and let go of outside it, as a proxy's
    // destructor takes the lock itself.
    stopPool();
    sp<IServiceManager> manager;
    {
        MutexLock state(mStateLock);
        manager = std::move(mServiceManager);
    }
    manager.clear();
    MutexLock hold(mLock);
    mReferences.clear();
    mPaths.clear();
}

sp<IServiceManager> Connection::serviceManager() {
    MutexLock state(mStateLock);
    return mServiceManager;
}

void Connection::setServiceManager(sp<IServiceManager> manager) {
    MutexLock state(mStateLock);
    // Two threads may have found it at once: the first one stays, and the
    // other's copy goes when the caller's does, outside the lock.
    if (mServiceManager == nullptr) mServiceManager = std::move(manager);
}

sp<IBinder> Connection::proxyForHandle(uint32_t handle) {
    MutexLock hold(mLock);
    return mReferences.proxyForHandle(handle);
}

void Connection::dropProxy(const BinderProxy& proxy) {
    {
        MutexLock hold(mLock);
        const uint32_t handle = proxy.handle();
        const bool linked = proxy.mRecipient != nullptr;
        if (linked && mReferences.findProxy(handle) == &proxy)
            mCommands.put(kCmdClearDeath, DeathRecord{handle, 0, handle});
        if (mReferences.dropProxy(handle, &proxy)) mPaths.forgetHandle(handle);
    }
    flushIfOthersWait();
}

status_t Connection::linkToDeath(BinderProxy& proxy, const sp<BinderProxy::DeathRecipient>& recipient) {
    // The recipient replaced goes after the lock: its destructor may let go
    // of proxies.
    sp<BinderProxy::DeathRecipient> old;
    MutexLock hold(mLock);
    if (recipient == nullptr && proxy.mRecipient == nullptr) return kNameNotFound;
    if ((recipient == nullptr) != (proxy.mRecipient == nullptr))
        mCommands.put(recipient == nullptr ? kCmdClearDeath : kCmdRequestDeath,
                      DeathRecord{proxy.handle(), 0, proxy.handle()});
    old = std::move(proxy.mRecipient);
    proxy.mRecipient = recipient;
    // Goes out now: the thread that reads the driver may be asleep, and the
    // next call may go on a path or never come, while the death it asks to
    // hear of may already have happened.
    return flushCommands();
}

sp<IBinder> Connection::findLocal(uint64_t id) {
    MutexLock hold(mLock);
    return mReferences.findLocal(id);
}

void Connection::releaseBuffer(uint64_t bufferId) {
    MutexLock hold(mLock);
    mCommands.put(kCmdFreeBuffer, bufferId);
}

void Connection::flushQueued() {
    MutexLock hold(mLock);
    (void)flushCommands();
}

bool Connection::greet() {
    std::vector<uint8_t> frame;
    if (mReader.next(mSocket.get(), &frame, kHelloTimeoutMs) != 0) return false;
    wire::ByteReader in(frame);
    uint32_t code = 0;
    HelloRecord hello{};
    if (!in.take(&code) || !in.take(&hello) || code != kRetHello || hello.version != kVersion) return false;
    mHadContextManager = hello.hasContextManager != 0;
    return true;
}

status_t Connection::makeRoom(size_t size) {
    // Small commands queued since we last wrote travel with the call, unless
    // together they would pass the driver's frame cap: then they go first.
    return !mCommands.empty() && mCommands.size() + size > kMaxFrameSize ? flushCommands() : kOk;
}

status_t Connection::queueTransaction(uint32_t command, const TransactionRecord& record, const Parcel& data) {
    const size_t size = sizeof command + sizeof record + data.dataSize() + data.objectOffsets().size() * sizeof(uint32_t);
    if (const status_t status = makeRoom(size); status != kOk) return status;
    const std::span<const uint8_t> bytes(data.data(), data.dataSize());
    const size_t at = mCommands.putTransaction(command, record, bytes, data.objectOffsets());
    mReferences.encodeObjects(data, mCommands.bytesFrom(at).first(bytes.size()));
    return kOk;
}

status_t Connection::flushCommands() {
    if (mCommands.empty()) return kOk;
    if (mCommands.size() > kMaxFrameSize) {
        // Small commands pile up only if we never talk to the driver; a
        // frame of them above the cap would get us disconnected.
        mBroken = true;
        return kTooLarge;
    }
    const std::vector<uint8_t> frame = mCommands.take();
    if (wire::writeAll(mSocket.get(), frame) != 0) {
        mBroken = true;
        return kDeadObject;
    }
    return kOk;
}

status_t Connection::transact(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    reply->reset();
    status_t status = kOk;
    if (mBroken) {
        status = kDeadObject;
    } else if (data.dataSize() > kMaxDataSize || data.objectOffsets().size() > kMaxObjects) {
        status = kTooLarge;
    } else {
        // One call out at a time: its answer is read from the path or the
        // driver by the thread that waits for it, or by the serving loop.
        if (!enterCall()) {
            status = kDeadObject;
        } else {
            if (!transactOnPath(handle, code, data, reply, flags, &status))
                status = transactThroughDriver(handle, code, data, reply, flags);
            leaveCall();
        }
    }
    if (status != kOk) {
        reply->reset();
        reply->setErrorStatus(status);
    }
    return status;
}

status_t Connection::transactThroughDriver(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                           uint32_t flags) {
    reply->reset();
    TransactionRecord record{};
    record.target = handle;
    record.code = code;
    record.flags = flags;
    status_t status = kOk;
    std::vector<std::shared_ptr<DirectPath>> retired;
    {
        MutexLock hold(mLock);
        retired = mPaths.takeRetired();
        // Asked for in the same write as the call, so a path costs no round
        // trip of its own.
        offerToTakePaths();
        if (mayUsePath(data, flags) && mPaths.shouldAsk(handle)) mCommands.put(kCmdOpenPath, OpenPathRecord{handle, 0});
        status = queueTransaction(kCmdTransaction, record, data);
        if (status == kOk) status = flushCommands();
    }
    // The paths let go of are shut while the answer is on its way.
    retired.clear();
    if (status == kOk && (flags & kFlagOneway) == 0) status = awaitAnswer(Awaited::kAnswer, reply);
    return status;
}

status_t Connection::becomeContextManager(const sp<LocalBinder>& manager) {
    if (!enterCall()) return kDeadObject;
    status_t status = kOk;
    {
        MutexLock hold(mLock);
        mCommands.put(kCmdBecomeContextManager, mReferences.publish(sp<IBinder>(manager)));
        status = flushCommands();
    }
    if (status == kOk) status = awaitAnswer(Awaited::kCommandStatus, nullptr);
    leaveCall();
    return status;
}

}  // namespace binq
