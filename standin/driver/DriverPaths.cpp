// The driver's side of direct paths: opening them, keeping what a server may
// answer on each in step with the caller's handles, relaying the replies that
// must go through the driver, and forgetting paths with their processes.
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>

#include "driver/Driver.h"

namespace binq::driver {

using namespace protocol;

void Driver::openPath(ClientId callerId, Client& caller, uint32_t handle) {
    PathRecord answer{};
    answer.handle = handle;
    UniqueFd callerEnd;
    const Node* node = findNode(resolve(caller, handle));
    Client* server = node == nullptr ? nullptr : findClient(node->owner);
    if (server == nullptr) {
        answer.status = kDeadObject;
    } else {
        const ClientId serverId = node->owner;
        answer.path = serverId;
        answer.peerPid = server->pid;
        answer.peerEuid = server->euid;
        if (serverId == callerId || !server->servesPaths || mObserver != nullptr) {
            answer.status = kInvalidOperation;
        } else if (!caller.pathsOut.contains(serverId)) {
            answer.status = joinPath(callerId, caller, serverId, *server, &callerEnd);
            if (callerEnd.valid()) answer.flags = kPathCarriesFd;
        }
        // Otherwise the caller has its end already: the answer only says so.
    }
    mSink.send(callerId, returnFrame(kRetPath, &answer, sizeof answer), std::move(callerEnd));
}

status_t Driver::joinPath(ClientId callerId, Client& caller, ClientId serverId, Client& server, UniqueFd* callerEnd) {
    // The server learns who is at the other end from the driver alone, and
    // before the caller can write a byte to it; and the key that tells the
    // grants the caller carries from ones it made up.
    PathRecord opened{};
    // Up to 256 bytes, getrandom gives all asked for or fails.
    if (::getrandom(opened.key, sizeof opened.key, 0) != sizeof opened.key) return -errno;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -errno;
    UniqueFd serverEnd(ends[0]);
    callerEnd->reset(ends[1]);
    opened.path = callerId;
    opened.peerPid = caller.pid;
    opened.peerEuid = caller.euid;
    opened.flags = kPathCarriesFd;
    mSink.send(serverId, returnFrame(kRetPathOpened, &opened, sizeof opened), std::move(serverEnd));
    caller.pathsOut.emplace(serverId, wire::SipKey{opened.key[0], opened.key[1]});
    server.pathsIn.insert(callerId);
    caller.handles.forEach([&](uint32_t handle, uint64_t nodeKey) {
        const Node* node = findNode(nodeKey);
        if (node != nullptr && node->owner == serverId)
            sendPathRecord(kRetGrant, serverId, callerId, handle, node->localId);
    });
    const Node* context = findNode(mContextNode);
    if (context != nullptr && context->owner == serverId)
        sendPathRecord(kRetGrant, serverId, callerId, kContextManagerHandle, context->localId);
    return kOk;
}

void Driver::sendPathRecord(uint32_t code, ClientId serverId, ClientId callerId, uint32_t handle, uint64_t localId) {
    PathRecord record{};
    record.path = callerId;
    record.node = localId;
    record.handle = handle;
    sendReturn(serverId, code, &record, sizeof record);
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

void Driver::handlePathReply(ClientId from, Client& server, const wire::TransactionView& payload) {
    const ClientId callerId = payload.record.node;
    Client* caller = findClient(callerId);
    // Only the process at the other end of one of the caller's paths may
    // answer it this way; anything else is a confused or lying server.
    if (caller == nullptr || !caller->pathsOut.contains(from)) return;
    std::vector<uint8_t> frame;
    const status_t status = translateReply(from, server, callerId, *caller, payload, kRetPathReply, from, &frame);
    if (status != kOk) {
        // The caller waits on the path for this answer: it must hear why
        // the reply was refused, as an error reply with no data.
        wire::TransactionView refused{payload.record, {}, {}};
        refused.record.status = status;
        (void)translateReply(from, server, callerId, *caller, refused, kRetPathReply, from, &frame);
    }
    // The call never went through the driver, so it is on no stack of calls
    // the driver keeps: the answer goes at once.
    mSink.send(callerId, std::move(frame));
}

void Driver::forgetPaths(ClientId id, const Client& client) {
    // The sockets close in the processes themselves; only the driver's
    // record of them is left to clear.
    for (const auto& [server, key] : client.pathsOut) {
        if (Client* other = findClient(server)) other->pathsIn.erase(id);
    }
    for (const ClientId caller : client.pathsIn) {
        if (Client* other = findClient(caller)) other->pathsOut.erase(id);
    }
}

}  // namespace binq::driver
