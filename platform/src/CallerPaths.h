// This process's direct paths to serving processes, as a caller: which
// process owns each handle's object, the path to each process once the
// driver has made one, when to ask for one, and the grants the driver gave
// us to carry there.
//
// A path is asked for the third time a process is called through the
// driver, so a one-shot command (a lookup and a call or two) costs nothing
// extra.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/UniqueFd.h"
#include "platform/Parcel.h"
#include "platform/Status.h"
#include "wire/Framing.h"
#include "wire/Protocol.h"
#include "wire/SipHash.h"

namespace binq {

// One path to a serving process: a call goes out and its answer comes back
// on a socket pair the driver made, with nothing in between; or, when the
// reply carries object records, through the driver.
class DirectPath {
public:
    enum class Outcome {
        kReplied,  // *status and reply hold the answer
        kRetry,    // not granted here: send the call through the driver
        kBroken,   // the other process has gone, or broke the protocol
    };

    // ticketKey: what the driver gave us to tag this path's tickets with.
    explicit DirectPath(UniqueFd socket, const wire::SipKey& ticketKey = {})
        : mSocket(std::move(socket)), mTicketKey(ticketKey) {}

    // Sends a call, after the grants it carries. False when the other end
    // has gone.
    [[nodiscard]] bool send(uint32_t handle, uint32_t code, const Parcel& data,
                            std::span<const protocol::GrantRecord> grants = {});
    // Reads the answer to the call sent last; blocks until it is there.
    Outcome receive(Parcel* reply, status_t* status);
    int fd() const { return mSocket.get(); }
    // Whether an answer is already buffered: the socket may then poll idle.
    bool hasAnswer() const { return mReader.hasFrame(); }

private:
    UniqueFd mSocket;
    wire::SipKey mTicketKey;
    uint64_t mCalls = 0;
    wire::FrameReader mReader{protocol::kMaxFrameSize};
    std::vector<uint8_t> mIn;
};

class CallerPaths {
public:
    // Grants carried with one call: with the largest call they still fit
    // the frame cap many times over.
    static constexpr size_t kMaxCarriedGrants = 256;
    // Grants kept for one process until calls carry them. Past this the
    // oldest is dropped, which costs a call naming its handle a retry
    // through the driver and nothing else.
    static constexpr size_t kMaxPendingGrants = 4096;

    // The path that reaches handle's object; null when there is none yet.
    DirectPath* pathFor(uint32_t handle);
    // The id of the process that owns handle's object, or 0 if unknown.
    uint64_t ownerOf(uint32_t handle) const;
    // Counts a call to handle that goes through the driver; true when this
    // call should carry a request for a path.
    bool shouldAsk(uint32_t handle);

    // The driver's answer to a request: the owner of handle and, when
    // socket is valid, a new path to it.
    void onPath(const protocol::PathRecord& record, UniqueFd socket);
    // A received object record said who owns handle's object.
    void noteOwner(uint32_t handle, uint64_t owner) { mOwners[handle] = owner; }
    // A grant from the driver, kept until a call to its process carries it.
    void onGrant(const protocol::GrantRecord& grant);
    // The grants to carry with a call to handle of owner: its own first,
    // then those waiting longest, up to a bound; the rest wait.
    std::vector<protocol::GrantRecord> takeGrants(uint64_t owner, uint32_t handle);
    // The handle has been given back; the driver may reuse its number.
    void forgetHandle(uint32_t handle);
    // The path to owner broke: its process has gone.
    void drop(uint64_t owner);
    void clear();

private:
    std::unordered_map<uint64_t, std::unique_ptr<DirectPath>> mPaths;  // by owner
    std::unordered_map<uint64_t, std::deque<protocol::GrantRecord>> mGrants;  // by owner
    std::unordered_map<uint32_t, uint64_t> mOwners;                   // handle to owner
    std::unordered_map<uint64_t, unsigned> mOwnerCalls;               // through the driver
    std::unordered_map<uint32_t, unsigned> mHandleCalls;              // owner not yet known
    std::unordered_set<uint32_t> mAsked;
};

}  // namespace binq
