// The ends of direct paths in the driver: the hold on each caller's end, and
// cutting or forgetting a path when either side is done with it. The sockets
// themselves are made and cut by the sink.
#include "driver/Driver.h"

namespace binq::driver {

using namespace protocol;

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
    std::vector<int> holds;
    std::vector<std::pair<ClientId, ClientId>> named;
    for (const auto& [callerId, serverId] : paths) {
        const Client* caller = findClient(callerId);
        const auto path = caller == nullptr ? decltype(caller->pathsOut)::const_iterator()
                                            : caller->pathsOut.find(serverId);
        if (caller == nullptr || path == caller->pathsOut.end()) continue;
        holds.push_back(path->second.callerEnd.get());
        named.emplace_back(callerId, serverId);
    }
    if (holds.empty()) return;
    --mLooksLeft;
    ++mLooks;
    std::vector<bool> ended;
    if (!mSink.findEnded(holds, &ended)) return;
    for (size_t i = 0; i < holds.size(); ++i) {
        if (!ended[i]) continue;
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
    dropHeldPathReply(path);
    mSink.cutPath(path.callerEnd.get());
    path.callerEnd.reset();
    const auto byUid = mPathsByUid.find(callerEuid);
    if (byUid != mPathsByUid.end() && --byUid->second == 0) mPathsByUid.erase(byUid);
}

}  // namespace binq::driver
