// The ends of direct paths in the driver: the socket pairs and keys each
// path is made of, the hold on each caller's end, and cutting or forgetting
// a path when either side is done with it.
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "driver/Driver.h"

namespace binq::driver {

using namespace protocol;

bool Driver::drawKeys(uint64_t (&keys)[4]) {
    if (mKeyPoolAt + 4 > mKeyPool.size()) {
        // Above 256 bytes a signal may cut a draw short: it goes on.
        auto* bytes = reinterpret_cast<uint8_t*>(mKeyPool.data());
        for (size_t at = 0; at < sizeof mKeyPool;) {
            const ssize_t n = ::getrandom(bytes + at, sizeof mKeyPool - at, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        mKeyPoolAt = 0;
    }
    // Each key is used once: taken from the pool, it is wiped there.
    for (uint64_t& key : keys) key = std::exchange(mKeyPool[mKeyPoolAt++], 0);
    return true;
}

status_t Driver::makePathParts(PathParts* parts) {
    if (!drawKeys(parts->keys)) return kNoMemory;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return kNoMemory;
    parts->serverEnd.reset(ends[0]);
    parts->callerEnd.reset(ends[1]);
    parts->kept.reset(::fcntl(parts->callerEnd.get(), F_DUPFD_CLOEXEC, 0));
    return parts->kept.valid() ? kOk : kNoMemory;
}

void Driver::cutPathsInto(ClientId serverId, Client& server) {
    for (const ClientId callerId : server.pathsIn) {
        Client* caller = findClient(callerId);
        if (caller == nullptr) continue;
        const auto path = caller->pathsOut.find(serverId);
        if (path == caller->pathsOut.end()) continue;
        endPath(caller->euid, path->second);
        caller->pathsOut.erase(path);
    }
    server.pathsIn.clear();
}

void Driver::closePaths(ClientId id, Client& client) {
    // Either process may keep its end for ever: the driver cuts the socket
    // itself, so that a caller it no longer hears from gets no more
    // answers, and a server it no longer vouches for no more calls.
    for (auto& [serverId, path] : client.pathsOut) {
        if (Client* server = findClient(serverId)) server->pathsIn.erase(id);
        endPath(client.euid, path);
    }
    client.pathsOut.clear();
    cutPathsInto(id, client);
}

void Driver::forgetEnded(const std::vector<std::pair<ClientId, ClientId>>& paths) {
    if (paths.empty() || mLooksLeft <= 0) return;
    // Our hold is the caller's end itself: a shutdown by the caller shows
    // there, and so does the server closing or shutting its end.
    std::vector<pollfd> ends;
    std::vector<std::pair<ClientId, ClientId>> named;
    for (const auto& [callerId, serverId] : paths) {
        const Client* caller = findClient(callerId);
        const auto path = caller == nullptr ? decltype(caller->pathsOut)::const_iterator()
                                            : caller->pathsOut.find(serverId);
        if (caller == nullptr || path == caller->pathsOut.end()) continue;
        ends.push_back(pollfd{path->second.callerEnd.get(), POLLRDHUP, 0});
        named.emplace_back(callerId, serverId);
    }
    if (ends.empty()) return;
    --mLooksLeft;
    ++mLooks;
    if (::poll(ends.data(), ends.size(), 0) <= 0) return;
    for (size_t i = 0; i < ends.size(); ++i) {
        if ((ends[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
        const auto [callerId, serverId] = named[i];
        Client* caller = findClient(callerId);
        // Named twice, by two caps that were full: forgotten already.
        const auto path = caller->pathsOut.find(serverId);
        if (path == caller->pathsOut.end()) continue;
        if (Client* server = findClient(serverId)) server->pathsIn.erase(callerId);
        endPath(caller->euid, path->second);
        caller->pathsOut.erase(path);
    }
}

void Driver::endPath(uid_t callerEuid, PathOut& path) {
    // On the caller's end, a shutdown is seen at both: each reads
    // end-of-file and each write fails, without either reading the driver.
    (void)::shutdown(path.callerEnd.get(), SHUT_RDWR);
    path.callerEnd.reset();
    const auto byUid = mPathsByUid.find(callerEuid);
    if (byUid != mPathsByUid.end() && --byUid->second == 0) mPathsByUid.erase(byUid);
}

}  // namespace binq::driver
