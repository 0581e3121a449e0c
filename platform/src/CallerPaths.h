// This process's direct paths to serving processes, as a caller: which
// process owns each handle's object, the path to each process once the
// driver has made one, when to ask for one, the grants the driver gave us
// to carry there and the handles we let go of, which the server must learn
// of before our next call there. Not locked: the connection guards it.
//
// Paths come two ways. The driver hands us one, unasked, in front of the
// first object we are given whose owner we have none to, so our first call
// there goes direct. And one is asked for the third time a process is
// called through the driver, for what reached us otherwise. A process that
// calls many others once each would soon hold a path to each, so paths are
// kept up to a bound. One handed to us past it is on trial: it is let go of
// as soon as its first call is answered; that call tells the server so,
// which closes its end as it answers, rather than later, when our letting
// go would wake it once more. One asked for past the bound is for a
// process called again and again, and is kept: the one used longest ago
// that no call is on goes instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/SharedWord.h"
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
    // A call sent whole may have run, so only an explicit "not served" lets
    // it go again, through the driver.
    enum class Outcome {
        kReplied,  // *status and reply hold the answer
        kRetry,    // not served: send it through the driver; the path stays
        kUnsent,   // the path ended before its server had read the whole call
        kLost,     // the path ended first: the server died or stopped serving
        kBroken,   // the answer broke the protocol
    };

    DirectPath(UniqueFd socket, const wire::SipKey& ticketKey) : mSocket(std::move(socket)), mTicketKey(ticketKey) {}
    // Cut, not only closed: the driver holds our end too, and the server
    // must see the path end.
    ~DirectPath();
    DirectPath(const DirectPath&) = delete;
    DirectPath& operator=(const DirectPath&) = delete;

    // Sends a call, after the revokes and grants it carries and the ticket
    // that lets its reply come through the driver; last: the path is let go
    // of once the call is answered, and its server may close it then. The
    // ticket's tag goes into awaiting, if given, before a byte leaves, so
    // that the driver knows the call waits before its server can answer.
    // Returns the ticket's number, or 0 when the other end has gone before
    // the whole frame was out: a frame cut short is never served.
    [[nodiscard]] uint64_t send(uint32_t handle, uint32_t code, uint32_t flags, const Parcel& data,
                                std::span<const protocol::GrantRecord> grants = {},
                                std::span<const uint32_t> revokes = {}, bool last = false,
                                SharedWord* awaiting = nullptr);
    // Reads the answer to the call sent last; blocks until it is there.
    Outcome receive(Parcel* reply, status_t* status);
    int fd() const { return mSocket.get(); }
    // The number the next call's ticket will carry.
    uint64_t nextSeq() const { return mNextSeq; }
    // Whether an answer is already buffered: the socket may then poll idle.
    bool hasAnswer() const { return mReader.hasFrame(); }

private:
    UniqueFd mSocket;
    const wire::SipKey mTicketKey;
    uint64_t mNextSeq = 1;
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
    // Handles let go of and not yet told to their path's server. Past this
    // the path is dropped instead: a server keeps only so many revoked
    // numbers, and the driver serves the calls meanwhile.
    static constexpr size_t kMaxPendingRevokes = 4096;
    // Paths kept at once: half of what the driver allows a caller, so that
    // paths let go of and not yet seen gone by the driver leave room.
    static constexpr size_t kMaxKeptPaths = 32;

    // The path that reaches handle's object; null when there is none yet.
    // Shared, so a path dropped while a call waits on it stays whole.
    std::shared_ptr<DirectPath> pathFor(uint32_t handle);
    // The id of the process that owns handle's object, or 0 if unknown.
    uint64_t ownerOf(uint32_t handle) const;
    // Counts a call to handle that goes through the driver; true when this
    // call should carry a request for a path.
    bool shouldAsk(uint32_t handle);

    // The driver's answer to a request, or its offer: the owner of handle
    // and, when socket is valid, a new path to it.
    void onPath(const protocol::PathRecord& record, UniqueFd socket);
    // A received object record said who owns handle's object.
    void noteOwner(uint32_t handle, uint64_t owner) { mOwners[handle] = owner; }
    // Whether the path to owner is on trial, and so let go of once the next
    // call there is answered.
    bool onTrial(uint64_t owner) const;
    // A call on owner's path has its answer: a path on trial is let go of.
    void answered(uint64_t owner);
    // A grant from the driver, kept until a call to its process carries it.
    void onGrant(const protocol::GrantRecord& grant);
    // The grants to carry with a call to handle of owner: its own first,
    // then those waiting longest, up to a bound; the rest wait.
    std::vector<protocol::GrantRecord> takeGrants(uint64_t owner, uint32_t handle);
    // The revokes to carry with the next call to owner, all of them.
    std::vector<uint32_t> takeRevokes(uint64_t owner);
    // The handle has been given back: the server of its object's path
    // learns so ahead of our next call there.
    void forgetHandle(uint32_t handle);
    // The path to owner broke: its process has gone.
    void drop(uint64_t owner);
    // The paths let go of and not yet shut: the caller shuts them outside
    // its lock, and those let go of for room while an answer is on its way
    // rather than before it asks.
    std::vector<std::shared_ptr<DirectPath>> takeRetired() { return std::exchange(mRetired, {}); }
    void clear();

private:
    struct KeptPath {
        std::shared_ptr<DirectPath> path;
        uint64_t used;  // mClock at its last call
        bool onTrial = false;
    };
    // Makes room for a path just kept: lets go of one on trial that no call
    // is on, or else of the one used longest ago, other than the one to
    // keep; unless that one is on trial itself, and goes after its call.
    void letGoOfOldest(uint64_t keep, bool keepOnTrial);
    void retire(std::unordered_map<uint64_t, KeptPath>::iterator kept);

    std::unordered_map<uint64_t, KeptPath> mPaths;                     // by owner
    std::vector<std::shared_ptr<DirectPath>> mRetired;
    uint64_t mClock = 0;
    std::unordered_map<uint64_t, std::deque<protocol::GrantRecord>> mGrants;  // by owner
    std::unordered_map<uint64_t, std::vector<uint32_t>> mRevokes;      // by owner
    std::unordered_map<uint32_t, uint64_t> mOwners;                   // handle to owner
    std::unordered_map<uint64_t, unsigned> mOwnerCalls;               // through the driver
    std::unordered_map<uint32_t, unsigned> mHandleCalls;              // owner not yet known
    std::unordered_set<uint32_t> mAsked;
};

}  // namespace binq
