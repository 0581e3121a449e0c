// The routing core of the user-space binder driver: processes, their nodes
// (local objects) and handles (references), transactions and replies, object
// translation and death notification. It does no I/O: frames come in through
// onFrame and leave through a Sink, which also makes and cuts the paths'
// sockets, so it can be driven by a socket server or directly by tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/SharedWord.h"
#include "base/UniqueFd.h"
#include "driver/DriverLimits.h"
#include "driver/HandleTable.h"
#include "driver/Sink.h"
#include "driver/TransactionObserver.h"
#include "platform/Status.h"
#include "wire/ByteCursor.h"
#include "wire/Protocol.h"
#include "wire/Records.h"

namespace binq::driver {

// Single-threaded: the server's one loop thread makes every call, so no
// state here is locked.
class Driver {
public:
    // Who may take the context manager's seat: root, and managerUid when
    // one is given (the uid the platform's service manager runs as).
    explicit Driver(Sink& sink, std::optional<uid_t> managerUid = std::nullopt, DriverLimits limits = {})
        : mSink(sink), mManagerUid(managerUid), mLimits(limits) {}

    // A new process, with the credentials its socket was opened with.
    void onConnect(ClientId client, pid_t pid, uid_t euid);
    // Handles one write buffer. Returns false on a protocol violation; the
    // caller then disconnects the client.
    [[nodiscard]] bool onFrame(ClientId client, std::span<const uint8_t> frame);
    // The process has gone: fail its callers, drop its nodes, tell those who
    // asked for death notification.
    void onDisconnect(ClientId client);

    // Shows every call and how it ended to observer (not owned; null: none).
    // With an observer the driver opens no direct paths, so that every call
    // passes it.
    void setObserver(TransactionObserver* observer) { mObserver = observer; }
    size_t clientCount() const { return mClients.size(); }
    size_t nodeCount() const { return mNodes.size(); }
    size_t handleCount(ClientId client) const;
    size_t pendingCount(ClientId client) const;
    // Direct paths the client is at either end of.
    size_t pathCount(ClientId client) const;
    // How many times the driver has looked for paths that ended.
    uint64_t endedPathLooks() const { return mLooks; }
    // What an object record delivered to client may name: a handle in its
    // table, or a live object of its own under its local id.
    bool holdsHandle(ClientId client, uint32_t handle) const;
    bool ownsLocal(ClientId client, uint64_t localId) const;
    // Whether client holds the context manager's seat with that local object.
    bool holdsContextSeat(ClientId client, uint64_t localId) const;

private:
    struct Transaction {
        ClientId from;
        ClientId to;
        uint64_t seq;  // order of sending, over all calls
        uint64_t buffer;  // the id of the buffer it reached the receiver in
        // The answer, once there is one. The caller matches answers to its
        // calls by its own stack of calls, so an answer waits here until its
        // call is the caller's innermost and the caller is serving no call
        // that arrived after it (see settle()).
        bool answered = false;
        std::vector<uint8_t> answer;
        uint64_t answerBuffer = 0;  // the buffer that answer will reach the caller in
        size_t held = 0;  // of answer, what the caller's budget is charged for it
    };
    struct DeathSubscription {
        ClientId client;
        uint64_t cookie;
        bool operator==(const DeathSubscription&) const = default;
    };
    struct Node {
        ClientId owner;
        uint64_t localId;
        std::vector<DeathSubscription> subscribers;
    };
    // A path reply the caller's word did not show waited for, kept until the
    // caller claims it, and charged meanwhile to the server that sent it.
    struct HeldPathReply {
        ClientId from = 0;
        uint64_t seq = 0;
        protocol::TransactionRecord record{};
        std::vector<uint8_t> data;
        std::vector<uint8_t> offsetBytes;
        size_t charged = 0;
    };
    // A path as its caller's side keeps it: the key the server was given
    // for the grants on it; the key the caller was given for its tickets;
    // and a hold on the caller's end, by which the driver cuts the path
    // when either process's connection ends, and sees whether either side
    // has let go of it.
    struct PathOut {
        wire::SipKey grantKey;
        wire::SipKey ticketKey;
        UniqueFd callerEnd;
        // The ticket number of the last reply relayed on it: calls on a
        // path are answered in turn, so no reply at or below it goes.
        uint64_t lastRelayed = 0;
        // Its server's latest reply the caller has yet to claim. One for each
        // path, so that a late reply on one cannot push out the reply on
        // another that the caller is claiming.
        std::optional<HeldPathReply> held;
    };
    struct Client {
        pid_t pid;
        uid_t euid;
        HandleTable handles;
        std::unordered_map<uint64_t, uint64_t> nodesByLocal;
        // Calls received and not yet answered, innermost last.
        std::vector<std::shared_ptr<Transaction>> incoming;
        // Calls sent and waiting for their reply, innermost last.
        std::vector<std::shared_ptr<Transaction>> outgoing;
        // Handles taken on behalf of each delivered buffer, given back when
        // the process frees it.
        std::unordered_map<uint64_t, std::vector<uint32_t>> buffers;
        std::unordered_set<uint64_t> watchedNodes;
        uint64_t nextBuffer = 1;
        // Direct paths: whether it offered to serve them, the processes it
        // may call on one, and those that may call it on one.
        bool servesPaths = false;
        bool hasIntake = false;
        // Whether it takes paths unasked: it calls on them, and serves none.
        bool takesPaths = false;
        std::unordered_map<ClientId, PathOut> pathsOut;
        std::unordered_set<ClientId> pathsIn;
        // Made with the first path reply held for it: the tag of the ticket
        // of its path call still waiting for an answer, which it sets and
        // we clear.
        SharedWord awaited;
    };
    // Handles one command whose code has been read. False on a malformed
    // record.
    bool handleCommand(ClientId id, Client& client, uint32_t command, wire::ByteReader& in);
    void handleTransaction(ClientId from, Client& sender, const wire::TransactionView& payload);
    void handleReply(ClientId from, Client& sender, const wire::TransactionView& payload);
    void freeBuffer(ClientId id, Client& client, uint64_t buffer);
    // Gives back what a buffer held, whether or not it reached the client.
    void dropBuffer(ClientId id, Client& client, uint64_t buffer);
    // own: one the client took itself, rather than one a buffer held.
    void releaseHandle(ClientId owner, Client& client, uint32_t handle, bool own = false);
    // A client may free only buffers that have reached it: an answer held
    // back has a buffer the client has not been given yet.
    static bool heldBack(const Client& client, uint64_t buffer);
    void requestDeath(ClientId id, Client& client, const protocol::DeathRecord& record);
    void clearDeath(ClientId id, Client& client, const protocol::DeathRecord& record);
    void becomeContextManager(ClientId id, Client& client, uint64_t localId);
    void openPath(ClientId callerId, Client& caller, uint32_t handle);
    // Makes a path from caller to server when one may be made, and gives the
    // caller its end (kRetPath for handle), then the grants for what it
    // holds there. Unless quiet, a caller given no path hears why. Returns
    // 0 when the path was made.
    status_t offerPath(ClientId callerId, Client& caller, ClientId serverId, Client& server, uint32_t handle,
                       bool quiet);
    // Hands the caller its await word, unless it has one. kNoMemory when
    // none can be made: its path replies then go by claim alone.
    status_t giveAwaitWord(ClientId callerId, Client& caller);
    // Makes a new path's socket pair. The caller's end goes to callerEnd and
    // its ticket key into answer; the server's end and the notice that
    // tells the server of it, to send, go to serverSide and serverNotice.
    // Returns 0 or why there is no path.
    status_t joinPath(ClientId callerId, Client& caller, ClientId serverId, Client& server,
                      protocol::PathRecord* answer, UniqueFd* callerEnd, std::vector<uint8_t>* serverNotice,
                      UniqueFd* serverSide);
    // Gives a caller whose path just opened the grants for every handle it
    // holds to the server's objects, to carry there.
    void sendOpeningGrants(ClientId callerId, const Client& caller, ClientId serverId);
    void handlePathReply(ClientId from, Client& server, const protocol::PathTicket& ticket,
                         const wire::TransactionView& payload);
    // Keeps a path reply until its caller claims it, in place of any kept
    // before on that path, and asks the caller whether it waits on that call.
    void holdPathReply(ClientId from, ClientId callerId, Client& caller, PathOut& path, uint64_t seq,
                       const wire::TransactionView& payload);
    void claimPathReply(ClientId callerId, Client& caller, const protocol::HeldReplyRecord& claim);
    // Lets go of the reply kept on path, if any, and of its charge.
    void dropHeldPathReply(PathOut& path);
    // Translates a path reply for its caller and sends it; the caller has
    // shown that it waits on that call.
    void relayPathReply(ClientId from, Client& server, ClientId callerId, Client& caller, PathOut& path,
                        uint64_t seq, const wire::TransactionView& payload);
    // Offers a client to serve paths: it takes them from now on, on an
    // intake of its own when the sink can make one.
    void servePaths(ClientId id, Client& client);
    // Sends a path notice to a server, on its intake if it has one.
    void sendToServer(ClientId serverId, std::vector<uint8_t> frame, UniqueFd fd);
    // Whether the server's intake is too far behind to open a path into it.
    bool intakeFull(ClientId serverId, const Client& server) const;
    // Cuts every path into a server.
    void cutPathsInto(ClientId serverId, Client& server);
    // Tells a server of a grant on the path from callerId.
    void sendPathRecord(uint32_t code, ClientId serverId, ClientId callerId, uint32_t handle, uint64_t localId);
    // Gives a caller a tagged grant to carry to serverId on their path.
    void sendGrantToken(ClientId callerId, ClientId serverId, const wire::SipKey& key, uint32_t handle,
                        uint64_t localId);
    // Cuts every path the client is at either end of (shutdown of the
    // caller's end: both sides read end-of-file and their writes fail).
    void closePaths(ClientId id, Client& client);
    void endPath(uid_t callerEuid, PathOut& path);
    // Forgets the paths, of those named (caller, server), that either side
    // has shut down or closed, with one look at all of them: their places
    // under the caps come back, and their callers may be given others. Once
    // the frame's looks are spent, it does nothing.
    void forgetEnded(const std::vector<std::pair<ClientId, ClientId>>& paths);
    // The same for the caller's path to one server, if it has one.
    void forgetIfEnded(ClientId callerId, ClientId serverId) { forgetEnded({{callerId, serverId}}); }
    // Why a new path from caller to server may not be made; kOk if it may.
    // Ended paths in the way are forgotten first.
    status_t pathRefusal(ClientId callerId, const Client& caller, ClientId serverId, const Client& server);
    bool withinCaps(const Client& caller, const Client& server) const;

    // Resolves a handle of a process to a live node; 0 means none.
    uint64_t resolve(const Client& client, uint32_t handle) const;
    // The node or client under a key; null when it has gone.
    Node* findNode(uint64_t key);
    Client* findClient(ClientId id);
    uint64_t nodeForLocal(ClientId owner, Client& client, uint64_t localId);
    // Copies data and offsets for the receiver, rewriting object records into
    // its terms. Handles taken for it are recorded under the new buffer id.
    // A ticket, when given, goes between the return code and the record.
    // A call or reply made out for its receiver: the frame, and the id of
    // the buffer it will reach the receiver in.
    struct Translated {
        std::vector<uint8_t> frame;
        uint64_t buffer = 0;
    };
    status_t translate(ClientId from, const Client& sender, ClientId to, Client& receiver,
                       const wire::TransactionView& payload, uint32_t returnCode, protocol::TransactionRecord record,
                       Translated* out, const protocol::PathTicket* ticket = nullptr);
    // A reply's record and data for the caller: an error reply carries only
    // its status. node is what the caller is told answered.
    status_t translateReply(ClientId from, const Client& replier, ClientId to, Client& caller,
                            const wire::TransactionView& payload, uint32_t returnCode, uint64_t node,
                            Translated* out, const protocol::PathTicket* ticket = nullptr);
    // Rewrites one object record for the receiver; the handle it took, if
    // any, goes to taken. A new handle to an object whose owner the
    // receiver has a path to comes with a grant for the receiver to carry;
    // a receiver that takes paths and has none there is offered one.
    status_t translateObject(ClientId from, const Client& sender, ClientId to, Client& receiver,
                             protocol::ObjectRecord* object, std::vector<uint32_t>* taken);
    // Callers blocked on a dying process learn that it is gone, each as soon
    // as its turn allows.
    void failIncoming(const Client& client);
    // Gives a call of caller its answer, sent at once or held for its turn.
    // A held one is charged to the caller meanwhile; one the caller's
    // budget has no room for becomes a failure (kNoMemory), as the caller,
    // which has not read what it was sent or is in a call not answered, is
    // the one over.
    void answer(ClientId callerId, Client& caller, const std::shared_ptr<Transaction>& transaction,
                std::vector<uint8_t> frame);
    // Sends every held answer whose turn has come.
    void settle(ClientId callerId, Client& caller);
    void dropNodes(ClientId id, const Client& client);

    static std::vector<uint8_t> returnFrame(uint32_t code, const void* payload, size_t size);
    static std::vector<uint8_t> failureFrame(status_t status);
    void sendReturn(ClientId client, uint32_t code, const void* payload, size_t size);

    Sink& mSink;
    const std::optional<uid_t> mManagerUid;
    const DriverLimits mLimits;
    std::unordered_map<ClientId, Client> mClients;
    std::unordered_map<uint64_t, Node> mNodes;
    uint64_t mNextNode = 1;
    uint64_t mNextSeq = 1;
    uint64_t mContextNode = 0;
    // Paths open by callers of each effective uid, over all their connections.
    std::unordered_map<uid_t, size_t> mPathsByUid;
    TransactionObserver* mObserver = nullptr;
    // Looks for ended paths (each one poll) left to the frame being
    // handled: a frame of a million bytes could otherwise ask for a path,
    // or hand over an object, tens of thousands of times at a full cap, and
    // have the driver look over hundreds of paths each time. Honest frames
    // need one look at most.
    static constexpr int kLooksPerFrame = 4;
    int mLooksLeft = kLooksPerFrame;
    uint64_t mLooks = 0;  // over the driver's life
};

}  // namespace binq::driver
