// The driver's socket side: accepts processes on the driver address, reads
// their frames, feeds the routing core and writes its returns, all on one
// thread with non-blocking sockets so no process can stall another. Every
// field is that thread's alone.
#pragma once

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/StopSignals.h"
#include "base/UniqueFd.h"
#include "driver/Budget.h"
#include "driver/ConnectionCaps.h"
#include "driver/Driver.h"
#include "driver/OutQueue.h"
#include "driver/PartialFrames.h"
#include "wire/Framing.h"

namespace binq::driver {

class Server : public Sink {
public:
    explicit Server(std::optional<uid_t> managerUid) : mDriver(*this, managerUid), mManagerUid(managerUid) {}
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the driver address. Returns 0 or a negative errno.
    [[nodiscard]] int listen();
    // Serves until a SIGTERM or SIGINT arrives. Returns 0 or a negative errno.
    [[nodiscard]] int run();

    // See Driver::setObserver.
    void setObserver(TransactionObserver* observer) { mDriver.setObserver(observer); }

    void send(ClientId client, std::vector<uint8_t> frame) override;
    void send(ClientId client, std::vector<uint8_t> frame, UniqueFd fd) override;
    void sendCall(ClientId client, ClientId sender, std::vector<uint8_t> frame) override;
    bool hold(ClientId client, size_t bytes) override;
    void release(ClientId client, size_t bytes) override;
    void chargeSender(ClientId sender, size_t bytes) override;
    void refundSender(ClientId sender, size_t bytes) override;
    UniqueFd openIntake(ClientId client) override;
    void sendToIntake(ClientId client, std::vector<uint8_t> frame, UniqueFd fd) override;
    size_t intakeBacklog(ClientId client) const override;
    // Closes the client's intake, with what waited there, once its pool
    // has stopped; what would go there goes with the rest from then on.
    void dropIntake(ClientId client);

private:
    struct Peer {
        Peer(UniqueFd socket, uid_t euid, bool platformOwn)
            : fd(std::move(socket)), uid(euid), privileged(platformOwn) {}
        UniqueFd fd;
        uid_t uid;
        bool privileged;
        wire::FrameSplitter in{protocol::kMaxFrameSize};
        OutQueue out;
        uint32_t events = EPOLLIN;  // what the epoll set watches it for
        // Not read while the calls it sent wait past a cap for their
        // receivers to read them.
        bool paused = false;
        bool dead = false;
        // A serving client's intake and what waits to be written there; in
        // the epoll set only while that waits for room.
        UniqueFd intake;
        OutQueue intakeOut;
        bool intakeWantsWrite = false;
    };

    // Whether a uid is the platform's own: root, or the service manager's.
    bool privileged(uid_t uid) const { return uid == 0 || (mManagerUid && uid == *mManagerUid); }
    // Adds fd to the epoll set, for reading, under key.
    int watch(int fd, uint64_t key);
    void accept();
    // Lets a client in, unless its uid is past its cap of connections.
    void admit(UniqueFd fd, const ucred& credentials);
    // Takes one waiting connection and closes it at once, for when no
    // descriptor is left to serve it. False when none was waiting.
    bool turnAway();
    void pauseListening(bool pause);
    static UniqueFd openSpare();
    void readFrom(ClientId id, Peer& peer, uint32_t events);
    // Reads and handles what the peer sent; true when a whole frame was
    // among it.
    bool readFrames(ClientId id, Peer& peer);
    // Counts what the peer's unfinished frame holds against the budget.
    void holdPartial(ClientId id, Peer& peer, bool framed);
    // Drops the clients whose unfinished frame has waited too long.
    void dropOverdue();
    // Stops reading a client whose calls wait past a cap, until they drain.
    void pauseIfOver(ClientId id, Peer& peer);
    void resumeDrained();
    // Queues a frame on one of the client's queues, charging it to the
    // client or, for a call, to its sender.
    void queue(ClientId client, OutQueue& out, std::vector<uint8_t> frame, UniqueFd fd,
               ClientId payer = OutQueue::kReader);
    // Gives back to the budgets what left one of client's queues.
    OutQueue::Paid paidFor(ClientId client);
    void writeTo(ClientId id, Peer& peer);
    // Writes what waits for the intake; a client that closed its intake is
    // sent what would go there with the rest from then on.
    void writeIntake(ClientId id, Peer& peer);
    void updateInterest(ClientId id, Peer& peer);
    void markDead(ClientId id);
    void flushAndReap();
    void reap();

    static constexpr uint64_t kListenKey = 0;
    static constexpr uint64_t kSignalKey = UINT64_MAX;
    // Keys at and above this name a client's intake, not a client: client
    // ids count up from 1 and never come near it.
    static constexpr uint64_t kIntakeKeys = uint64_t{1} << 61;

    // Declared in the order they are made, so they go in reverse: the peers
    // before the epoll set they are in, the listening socket last.
    // Held in reserve so that one descriptor is always free to turn a
    // client away with; see turnAway().
    UniqueFd mSpare;
    UniqueFd mListenFd;
    UniqueFd mEpollFd;
    StopSignals mStop;
    Driver mDriver;
    const std::optional<uid_t> mManagerUid;
    Budget mUnread{Budget::kUnread};
    Budget mCalls{Budget::kQueuedCalls};
    PartialFrames mPartial;
    ConnectionCaps mConnections;
    std::unordered_map<ClientId, Peer> mPeers;
    std::vector<ClientId> mDirty;
    std::vector<ClientId> mDying;
    std::vector<ClientId> mPaused;
    ClientId mNextId = 1;
    bool mListenPaused = false;
};

}  // namespace binq::driver
