// The driver's bookkeeping of references: nodes made for local objects,
// handles given back, death notification and the context manager's seat.
#include <algorithm>

#include "driver/Driver.h"

namespace binq::driver {

using namespace protocol;

uint64_t Driver::resolve(const Client& client, uint32_t handle) const {
    if (handle == kContextManagerHandle) return mContextNode;
    const auto node = client.handles.nodeFor(handle);
    if (!node || mNodes.find(*node) == mNodes.end()) return 0;
    return *node;
}

uint64_t Driver::nodeForLocal(ClientId owner, Client& client, uint64_t localId) {
    const auto found = client.nodesByLocal.find(localId);
    if (found != client.nodesByLocal.end()) return found->second;
    const uint64_t node = mNextNode++;
    mNodes.emplace(node, Node{owner, localId, {}});
    client.nodesByLocal.emplace(localId, node);
    return node;
}

void Driver::releaseHandle(ClientId owner, Client& client, uint32_t handle, bool own) {
    const auto node = own ? client.handles.releaseOwn(handle) : client.handles.release(handle);
    if (!node) return;
    if (Node* found = findNode(*node)) {
        // The handle is gone: so is any death notification asked through it.
        // Its server learns from the caller, in front of its next call on
        // the path, that the number names nothing there any more; the driver
        // never hands it out again, so it cannot come to name another object.
        std::erase_if(found->subscribers, [owner](const DeathSubscription& s) { return s.client == owner; });
    }
    client.watchedNodes.erase(*node);
}

void Driver::requestDeath(ClientId id, Client& client, const DeathRecord& record) {
    const uint64_t nodeKey = resolve(client, record.handle);
    Node* node = findNode(nodeKey);
    if (node == nullptr) {
        // Already dead, or never alive: say so at once, as a late subscriber
        // must still learn of the death.
        sendReturn(id, kRetDeadBinder, &record.cookie, sizeof record.cookie);
        return;
    }
    const DeathSubscription subscription{id, record.cookie};
    if (std::find(node->subscribers.begin(), node->subscribers.end(), subscription) == node->subscribers.end())
        node->subscribers.push_back(subscription);
    client.watchedNodes.insert(nodeKey);
}

void Driver::clearDeath(ClientId id, Client& client, const DeathRecord& record) {
    if (Node* node = findNode(resolve(client, record.handle)))
        std::erase(node->subscribers, DeathSubscription{id, record.cookie});
}

void Driver::becomeContextManager(ClientId id, Client& client, uint64_t localId) {
    uint32_t reply[2] = {kCmdBecomeContextManager, 0};
    // The seat answers every lookup: whoever holds it decides which object
    // each name gives. So only the platform's own may take it, even when it
    // is free because the service manager died.
    const bool privileged = client.euid == 0 || (mManagerUid && client.euid == *mManagerUid);
    if (!privileged || mContextNode != 0 || localId == 0) {
        reply[1] = static_cast<uint32_t>(kPermissionDenied);
    } else {
        mContextNode = nodeForLocal(id, client, localId);
        // Callers already on a path to it may call it there as handle 0 now.
        for (const ClientId caller : client.pathsIn)
            sendPathRecord(kRetGrant, id, caller, kContextManagerHandle, localId);
    }
    sendReturn(id, kRetCommandStatus, reply, sizeof reply);
}

}  // namespace binq::driver
