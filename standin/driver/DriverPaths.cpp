// The driver's side of direct paths: opening them within their caps, and
// keeping what a server may answer on each in step with the caller's
// handles. The replies that must go through the driver are in
// DriverPathReplies.cpp.
#include <utility>

#include "driver/Driver.h"

namespace binq::driver {

using namespace protocol;

namespace {

// The largest notice a path's opening puts on its server's intake.
constexpr size_t kMaxNoticeSize = 2 * sizeof(uint32_t) + sizeof(PathRecord);

}  // namespace

void Driver::openPath(ClientId callerId, Client& caller, uint32_t handle) {
    const Node* node = findNode(resolve(caller, handle));
    Client* server = node == nullptr ? nullptr : findClient(node->owner);
    // A caller asks again for a path it let go of, or whose server closed it.
    if (server != nullptr) forgetIfEnded(callerId, node->owner);
    if (server != nullptr && !caller.pathsOut.contains(node->owner)) {
        (void)offerPath(callerId, caller, node->owner, *server, handle, false);
        return;
    }
    // Gone, or the caller has its end already: the answer only says so.
    PathRecord answer{};
    answer.handle = handle;
    answer.status = server == nullptr ? kDeadObject : kOk;
    if (server != nullptr) {
        answer.path = node->owner;
        answer.peerPid = server->pid;
        answer.peerEuid = server->euid;
    }
    sendReturn(callerId, kRetPath, &answer, sizeof answer);
}

status_t Driver::offerPath(ClientId callerId, Client& caller, ClientId serverId, Client& server, uint32_t handle,
                           bool quiet) {
    PathRecord answer{};
    answer.handle = handle;
    answer.path = serverId;
    answer.peerPid = server.pid;
    answer.peerEuid = server.euid;
    UniqueFd callerEnd, serverEnd;
    std::vector<uint8_t> serverNotice;
    if (serverId == callerId || !server.servesPaths || mObserver != nullptr)
        answer.status = kInvalidOperation;
    else if (intakeFull(serverId, server))
        answer.status = kNoMemory;
    else
        answer.status = joinPath(callerId, caller, serverId, server, &answer, &callerEnd, &serverNotice, &serverEnd);
    const bool opened = callerEnd.valid();
    if (!opened && quiet) return answer.status;
    if (opened) answer.flags = kPathCarriesFd;
    // The caller is written to first: it waits for what comes with its end,
    // while the server, most likely asleep, has nothing to do until the
    // caller's first call, which finds its end there whenever it comes.
    mSink.send(callerId, returnFrame(kRetPath, &answer, sizeof answer), std::move(callerEnd));
    if (opened) {
        sendOpeningGrants(callerId, caller, serverId);
        sendToServer(serverId, std::move(serverNotice), std::move(serverEnd));
    }
    return answer.status;
}

void Driver::sendOpeningGrants(ClientId callerId, const Client& caller, ClientId serverId) {
    // What the caller may name on the new path reaches the server on the
    // path itself, in front of the calls that name it: the caller carries
    // the grants, so none can be overtaken by a call it lets through. They
    // come after the caller's end, as a caller drops the grants it is given
    // for servers it has no path to.
    const auto path = caller.pathsOut.find(serverId);
    if (path == caller.pathsOut.end()) return;
    const wire::SipKey& key = path->second.grantKey;
    caller.handles.forEach([&](uint32_t handle, uint64_t nodeKey) {
        const Node* node = findNode(nodeKey);
        if (node != nullptr && node->owner == serverId) sendGrantToken(callerId, serverId, key, handle, node->localId);
    });
    const Node* context = findNode(mContextNode);
    if (context != nullptr && context->owner == serverId)
        sendGrantToken(callerId, serverId, key, kContextManagerHandle, context->localId);
}

bool Driver::withinCaps(const Client& caller, const Client& server) const {
    // Each path is a descriptor in both processes and in the driver: without
    // caps one process could take all of the server's, or the driver's.
    const auto byUid = mPathsByUid.find(caller.euid);
    const size_t uidPaths = byUid == mPathsByUid.end() ? 0 : byUid->second;
    return caller.pathsOut.size() < mLimits.pathsPerCaller && uidPaths < mLimits.pathsPerUid &&
           server.pathsIn.size() < mLimits.pathsPerServer;
}

status_t Driver::pathRefusal(ClientId callerId, const Client& caller, ClientId serverId, const Client& server) {
    // A process out of handle numbers had its paths cut; none come back.
    if (caller.handles.exhausted()) return kNoMemory;
    if (withinCaps(caller, server)) return kOk;
    if (mLooksLeft <= 0) return kNoMemory;
    // Paths that either side has let go of are forgotten only now, when
    // their places are wanted: watching each for its end would wake us once
    // for every path a caller lets go of, and a listing lets go of one per
    // process past the few it keeps. Only the caps that are full are looked
    // at, each with one poll.
    std::vector<std::pair<ClientId, ClientId>> held;
    const bool callerFull = caller.pathsOut.size() >= mLimits.pathsPerCaller;
    if (callerFull) {
        for (const auto& [other, path] : caller.pathsOut) held.emplace_back(callerId, other);
    }
    if (server.pathsIn.size() >= mLimits.pathsPerServer) {
        for (const ClientId other : server.pathsIn) held.emplace_back(other, serverId);
    }
    const auto byUid = mPathsByUid.find(caller.euid);
    if (byUid != mPathsByUid.end() && byUid->second >= mLimits.pathsPerUid) {
        for (const auto& [otherId, other] : mClients) {
            if (other.euid != caller.euid || (otherId == callerId && callerFull)) continue;
            for (const auto& [otherServer, path] : other.pathsOut) held.emplace_back(otherId, otherServer);
        }
    }
    forgetEnded(held);
    return withinCaps(caller, server) ? kOk : kNoMemory;
}

status_t Driver::joinPath(ClientId callerId, Client& caller, ClientId serverId, Client& server, PathRecord* answer,
                          UniqueFd* callerEnd, std::vector<uint8_t>* serverNotice, UniqueFd* serverSide) {
    if (const status_t refused = pathRefusal(callerId, caller, serverId, server); refused != kOk) return refused;
    // The server learns who is at the other end from the driver alone, with
    // its end, before it can read a byte from it; and the key that tells the
    // grants the caller carries from ones it made up. The caller gets a key
    // of its own, for the tickets that prove which replies it asked for.
    PathRecord opened{};
    // Short of descriptors, here or for the driver's own hold on the
    // caller's end, there is no path; the caller goes on through the driver.
    PathParts parts;
    if (const status_t made = mSink.makePathParts(&parts); made != kOk) return made;
    const wire::SipKey grantKey{parts.keys[0], parts.keys[1]}, ticketKey{parts.keys[2], parts.keys[3]};
    *callerEnd = std::move(parts.callerEnd);
    *serverSide = std::move(parts.serverEnd);
    opened.path = callerId;
    opened.peerPid = caller.pid;
    opened.peerEuid = caller.euid;
    opened.flags = kPathCarriesFd;
    opened.key[0] = grantKey.k0;
    opened.key[1] = grantKey.k1;
    *serverNotice = returnFrame(kRetPathOpened, &opened, sizeof opened);
    answer->key[0] = ticketKey.k0;
    answer->key[1] = ticketKey.k1;
    caller.pathsOut.emplace(serverId, PathOut{grantKey, ticketKey, std::move(parts.kept), 0, std::nullopt});
    server.pathsIn.insert(callerId);
    ++mPathsByUid[caller.euid];
    return kOk;
}

void Driver::servePaths(ClientId id, Client& client) {
    if (client.servesPaths) return;
    client.servesPaths = true;
    // The pool's threads read the intake, so the one that takes a new
    // path's end can serve its first call without the serving loop waking
    // to pass it on. Grants and revokes go there too, in order with the
    // paths they are about.
    UniqueFd intake = mSink.openIntake(id);
    if (!intake.valid()) return;
    client.hasIntake = true;
    const uint32_t zero = 0;
    mSink.send(id, returnFrame(kRetPathIntake, &zero, sizeof zero), std::move(intake));
}

void Driver::sendPathRecord(uint32_t code, ClientId serverId, ClientId callerId, uint32_t handle, uint64_t localId) {
    PathRecord record{};
    record.path = callerId;
    record.node = localId;
    record.handle = handle;
    sendToServer(serverId, returnFrame(code, &record, sizeof record), UniqueFd());
}

bool Driver::intakeFull(ClientId serverId, const Client& server) const {
    // Every thread of its pool is in a call, and callers go on opening
    // paths. No path is opened into it until its pool reads again: a path
    // cut instead could hold a call that has reached it, and its caller
    // could not tell whether the call ran.
    return server.hasIntake && mSink.intakeBacklog(serverId) + kMaxNoticeSize > mLimits.intakeBacklog;
}

void Driver::sendToServer(ClientId serverId, std::vector<uint8_t> frame, UniqueFd fd) {
    if (findClient(serverId) == nullptr) return;
    mSink.sendToIntake(serverId, std::move(frame), std::move(fd));
}

void Driver::sendGrantToken(ClientId callerId, ClientId serverId, const wire::SipKey& key, uint32_t handle,
                            uint64_t localId) {
    GrantRecord grant{};
    grant.path = serverId;
    grant.node = localId;
    grant.handle = handle;
    grant.tag = wire::grantTag(key, handle, localId);
    sendReturn(callerId, kRetGrantToken, &grant, sizeof grant);
}

}  // namespace binq::driver
