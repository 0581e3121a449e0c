// The driver's socket side: accepts processes on the driver address, reads
// their frames, feeds the routing core and writes its returns, all on one
// thread with non-blocking sockets so no process can stall another. Every
// field is that thread's alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/StopSignals.h"
#include "base/UniqueFd.h"
#include "driver/Driver.h"
#include "driver/OutQueue.h"
#include "driver/PartialFrames.h"
#include "driver/UnreadBudget.h"
#include "wire/Framing.h"

namespace binq::driver {

class Server : public Sink {
public:
    explicit Server(std::optional<uid_t> managerUid) : mDriver(*this, managerUid) {}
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
    UniqueFd openIntake(ClientId client) override;
    void sendToIntake(ClientId client, std::vector<uint8_t> frame, UniqueFd fd) override;
    size_t intakeBacklog(ClientId client) const override;
    // Closes the client's intake, with what waited there, once its pool
    // has stopped; what would go there goes with the rest from then on.
    void dropIntake(ClientId client);

private:
    struct Peer {
        explicit Peer(UniqueFd socket) : fd(std::move(socket)) {}
        UniqueFd fd;
        wire::FrameSplitter in{protocol::kMaxFrameSize};
        OutQueue out;
        bool wantsWrite = false;
        bool dead = false;
        // A serving client's intake and what waits to be written there; in
        // the epoll set only while that waits for room.
        UniqueFd intake;
        OutQueue intakeOut;
        bool intakeWantsWrite = false;
    };

    void accept();
    // Takes one waiting connection and closes it at once, for when no
    // descriptor is left to serve it. False when none was waiting.
    bool turnAway();
    void pauseListening(bool pause);
    static UniqueFd openSpare();
    void readFrom(ClientId id, Peer& peer);
    // Reads and handles what the peer sent; true when a whole frame was
    // among it.
    bool readFrames(ClientId id, Peer& peer);
    // Counts what the peer's unfinished frame holds against the budget.
    void holdPartial(ClientId id, Peer& peer, bool framed);
    // Drops the clients whose unfinished frame has waited too long.
    void dropOverdue();
    // Queues a frame on one of the client's queues, counting it against
    // the unread budget.
    void queue(ClientId client, OutQueue& out, std::vector<uint8_t> frame, UniqueFd fd);
    void writeTo(ClientId id, Peer& peer);
    // Writes what waits for the intake; a client that closed its intake is
    // sent what would go there with the rest from then on.
    void writeIntake(ClientId id, Peer& peer);
    void updateInterest(ClientId id, Peer& peer);
    void markDead(ClientId id);
    void flushAndReap();
    void reap();

    // Declared in the order they are made, so they go in reverse: the peers
    // before the epoll set they are in, the listening socket last.
    // Held in reserve so that one descriptor is always free to turn a
    // client away with; see turnAway().
    UniqueFd mSpare;
    UniqueFd mListenFd;
    UniqueFd mEpollFd;
    StopSignals mStop;
    Driver mDriver;
    UnreadBudget mBudget;
    PartialFrames mPartial;
    std::unordered_map<ClientId, Peer> mPeers;
    std::vector<ClientId> mDirty;
    std::vector<ClientId> mDying;
    ClientId mNextId = 1;
    bool mListenPaused = false;
};

}  // namespace binq::driver
