// The driver's socket side: accepts processes on the driver address, reads
// their frames, feeds the routing core and writes its returns, all on one
// thread with non-blocking sockets so no process can stall another.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/driver/Driver.h"

namespace binq::driver {

class Server : public Sink {
public:
    // A client whose unread returns pile up past this is dropped, as if dead.
    static constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;

    Server() : mDriver(*this) {}
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the driver address. Returns 0 or a negative errno.
    int listen();
    // Serves until a SIGTERM or SIGINT arrives. Returns 0 or a negative errno.
    int run();

    void send(ClientId client, std::vector<uint8_t> frame) override;

private:
    struct Peer {
        int fd;
        std::vector<uint8_t> in;
        std::deque<std::vector<uint8_t>> out;
        size_t outOffset = 0;  // bytes of out.front() already written
        size_t queued = 0;
        bool wantsWrite = false;
        bool dead = false;
    };

    void accept();
    void readFrom(ClientId id, Peer& peer);
    void writeTo(ClientId id, Peer& peer);
    void updateInterest(ClientId id, Peer& peer);
    void markDead(ClientId id);
    void reap();

    Driver mDriver;
    int mListenFd = -1;
    int mEpollFd = -1;
    int mSignalFd = -1;
    std::unordered_map<ClientId, Peer> mPeers;
    std::vector<ClientId> mDirty;
    std::vector<ClientId> mDying;
    ClientId mNextId = 1;
};

}  // namespace binq::driver
