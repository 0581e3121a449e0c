#include "Connection.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <memory>

#include "platform/TextOutput.h"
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
constinit Connection* gConnection = nullptr;
constinit bool gEnded = false;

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
    if (gConnection != nullptr) return gConnection->mBroken ? nullptr : gConnection;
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
    // socket: the reverse of the order they were made in.
    stopPool();
    std::lock_guard<std::recursive_mutex> hold(mLock);
    mServiceManager.clear();
    mReferences.clear();
    mPaths.clear();
}

sp<IBinder> Connection::proxyForHandle(uint32_t handle) {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    return mReferences.proxyForHandle(handle);
}

void Connection::dropProxy(const BinderProxy& proxy) {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    const uint32_t handle = proxy.handle();
    const bool linked = proxy.mRecipient != nullptr;
    if (linked && mReferences.findProxy(handle) == &proxy) mCommands.put(kCmdClearDeath, DeathRecord{handle, 0, handle});
    if (mReferences.dropProxy(handle, &proxy)) mPaths.forgetHandle(handle);
}

status_t Connection::linkToDeath(BinderProxy& proxy, const sp<BinderProxy::DeathRecipient>& recipient) {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (recipient == nullptr && proxy.mRecipient == nullptr) return kNameNotFound;
    if ((recipient == nullptr) != (proxy.mRecipient == nullptr))
        mCommands.put(recipient == nullptr ? kCmdClearDeath : kCmdRequestDeath,
                      DeathRecord{proxy.handle(), 0, proxy.handle()});
    sp<BinderProxy::DeathRecipient> old = std::move(proxy.mRecipient);
    proxy.mRecipient = recipient;
    return kOk;
}

sp<IBinder> Connection::findLocal(uint64_t id) {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    return mReferences.findLocal(id);
}

void Connection::releaseBuffer(uint64_t bufferId) {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    mCommands.put(kCmdFreeBuffer, bufferId);
}

void Connection::flushQueued() {
    std::lock_guard<std::recursive_mutex> hold(mLock);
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

status_t Connection::queueTransaction(uint32_t command, const TransactionRecord& record, const Parcel& data,
                                      const PathTicket* ticket) {
    // Small commands queued since we last wrote travel with the call, unless
    // together they would pass the driver's frame cap: then they go first.
    const size_t size = sizeof command + (ticket != nullptr ? sizeof *ticket : 0) + sizeof record + data.dataSize() +
                        data.objectOffsets().size() * sizeof(uint32_t);
    if (!mCommands.empty() && mCommands.size() + size > kMaxFrameSize) {
        if (const status_t status = flushCommands(); status != kOk) return status;
    }
    const std::span<const uint8_t> bytes(data.data(), data.dataSize());
    const size_t at = mCommands.putTransaction(command, record, bytes, data.objectOffsets(), ticket);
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
    } else if (PathServer::onPoolThread()) {
        status = transactFromPool(handle, code, data, reply, flags);
    } else {
        // One call at a time: its answer is read from the path or the driver
        // by the thread that waits for it.
        std::lock_guard<std::recursive_mutex> reading(mReading);
        if (!transactOnPath(handle, code, data, reply, flags, &status))
            status = transactThroughDriver(handle, code, data, reply, flags);
    }
    if (status != kOk) {
        reply->reset();
        reply->setErrorStatus(status);
    }
    return status;
}

status_t Connection::transactThroughDriver(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                           uint32_t flags) {
    TransactionRecord record{};
    record.target = handle;
    record.code = code;
    record.flags = flags;
    status_t status = kOk;
    {
        std::lock_guard<std::recursive_mutex> hold(mLock);
        // Asked for in the same write as the call, so a path costs no round
        // trip of its own.
        if (mayUsePath(data, flags) && mPaths.shouldAsk(handle)) mCommands.put(kCmdOpenPath, OpenPathRecord{handle, 0});
        status = queueTransaction(kCmdTransaction, record, data);
        // Whatever the caller printed is out before we may block on a peer.
        TextOutput::flushAll();
        if (status == kOk) status = flushCommands();
    }
    if (status == kOk && (flags & kFlagOneway) == 0) status = processReturns(reply, false);
    return status;
}

status_t Connection::becomeContextManager(const sp<LocalBinder>& manager) {
    {
        std::lock_guard<std::recursive_mutex> hold(mLock);
        mCommands.put(kCmdBecomeContextManager, mReferences.publish(sp<IBinder>(manager)));
        const status_t status = flushCommands();
        if (status != kOk) return status;
    }
    return processReturns(nullptr, true);
}

status_t Connection::startPool(size_t threads) {
    if (mPathServer != nullptr || threads == 0) return kOk;
    UniqueFd yield(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    auto server = std::make_unique<PathServer>(*this);
    if (!yield.valid() || server->start(threads) != 0) return kNoMemory;
    mYield = std::move(yield);
    mPathServer = std::move(server);
    std::lock_guard<std::recursive_mutex> hold(mLock);
    mCommands.put(kCmdServePaths, uint32_t{0});
    return flushCommands();
}

status_t Connection::serve(int stopFd, size_t threads) {
    // Without a pool every call is answered here, as before there were any.
    (void)startPool(threads);
    mStopFd = stopFd;
    status_t status = kOk;
    {
        std::lock_guard<std::recursive_mutex> reading(mReading);
        // Returns only when stopFd becomes readable or the driver goes away.
        status = processReturns(nullptr, false);
    }
    mStopFd = -1;
    // Callers on paths learn at once that no one answers there any more.
    stopPool();
    return status;
}

Connection::Wait Connection::waitForDriver() {
    pollfd fds[3] = {{mSocket.get(), POLLIN, 0}, {mStopFd, POLLIN, 0}, {mYield.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return Wait::kDriver;
        }
        if ((fds[0].revents & POLLIN) != 0) return Wait::kDriver;
        if ((fds[2].revents & POLLIN) != 0) return Wait::kYield;
        return (fds[1].revents & POLLIN) != 0 ? Wait::kStop : Wait::kDriver;
    }
}

void Connection::yieldReader() {
    eventfd_t asked = 0;
    (void)::eventfd_read(mYield.get(), &asked);
    // Hand the driver to the pool's threads that want to call out, and
    // take it back once none does.
    std::unique_lock<std::mutex> hold(mBorrowLock);
    mReading.unlock();
    mBorrowDone.wait(hold, [this] { return mBorrowers == 0; });
    hold.unlock();
    mReading.lock();
}

status_t Connection::transactFromPool(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                      uint32_t flags) {
    {
        std::lock_guard<std::mutex> hold(mBorrowLock);
        ++mBorrowers;
    }
    (void)::eventfd_write(mYield.get(), 1);
    status_t status = kOk;
    {
        // Our turn to read the driver: the serving loop waits meanwhile, and
        // calls that come while we wait are answered here, as they may be
        // part of ours.
        std::lock_guard<std::recursive_mutex> reading(mReading);
        status = transactThroughDriver(handle, code, data, reply, flags);
    }
    {
        std::lock_guard<std::mutex> hold(mBorrowLock);
        --mBorrowers;
    }
    mBorrowDone.notify_all();
    return status;
}

}  // namespace binq
