// What the driver tells whoever watches the calls it routes (the transaction
// trace): each call as it arrives, then how it ended. The driver calls these
// on its one thread, and only when an observer is set.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "platform/Status.h"
#include "wire/Records.h"

namespace binq::driver {

struct CallSeen {
    pid_t senderPid = 0;
    uid_t senderEuid = 0;
    pid_t receiverPid = 0;  // 0 when the handle named no live object
    uint32_t handle = 0;    // the target, as the sender named it
    uint32_t code = 0;
    uint32_t flags = 0;
    uint32_t dataSize = 0;
    uint32_t objectCount = 0;
    uint64_t node = 0;  // the object called, by the driver's key; 0 for none
};

inline CallSeen callSeen(pid_t senderPid, uid_t senderEuid, pid_t receiverPid, uint64_t node,
                         const wire::TransactionView& call) {
    return {senderPid,
            senderEuid,
            receiverPid,
            call.record.target,
            call.record.code,
            call.record.flags,
            static_cast<uint32_t>(call.data.size()),
            static_cast<uint32_t>(call.objectCount()),
            node};
}

class TransactionObserver {
public:
    virtual ~TransactionObserver() = default;

    // A process connected, with the pid its socket was opened with.
    virtual void onConnect(pid_t pid) { (void)pid; }
    // A call arrived; id is its own among all calls of this driver. payload
    // is the call as its sender wrote it, valid during this call only.
    virtual void onCall(uint64_t id, const CallSeen& call, const wire::TransactionView& payload) = 0;
    // The call was passed on to its receiver. nodes names the object of each
    // record in its data, in order, by the driver's key (0 for null).
    virtual void onDelivered(uint64_t id, const std::vector<uint64_t>& nodes) {
        (void)id;
        (void)nodes;
    }
    // The call ended with no reply: the driver refused it or the receiver
    // died (status), or, with kOk, it was one-way and has been passed on.
    virtual void onEnded(uint64_t id, status_t status) = 0;
    // The receiver replied and the reply is on its way to the caller.
    // status is kOk unless the driver refused the reply (bad object
    // records): the caller then got status instead. A reply whose caller
    // has gone is not shown.
    virtual void onReply(uint64_t id, status_t status, const wire::TransactionView& reply) = 0;
    // The object died with its process; its key is never used again.
    virtual void onNodeGone(uint64_t node) { (void)node; }
};

}  // namespace binq::driver
