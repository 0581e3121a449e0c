// Wire format between processes and the user-space binder driver.
//
// It follows the kernel driver's model: a process sends a write buffer of
// commands and receives read buffers of returns. Over the socket each buffer
// travels as one frame: a 32-bit little-endian length, then that many bytes of
// back-to-back records, each a 32-bit command or return code followed by its
// fixed payload (and, for transactions, the data bytes and offsets array).
// Only the framing is socket-specific; a carrier over the kernel device would
// replace it and keep the records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace binq::protocol {

constexpr uint32_t kVersion = 1;

// Largest data buffer one transaction or reply may carry.
constexpr uint32_t kMaxDataSize = 1024 * 1024;
constexpr uint32_t kMaxObjects = kMaxDataSize / 24;
// Largest frame the driver accepts: one full transaction plus room for a batch
// of small commands. Anything larger is a protocol violation.
constexpr uint32_t kMaxFrameSize = kMaxDataSize + kMaxObjects * 4 + 64 * 1024;

// Handle 0 always names the context manager.
constexpr uint32_t kContextManagerHandle = 0;

enum Command : uint32_t {
    kCmdTransaction = 0x43540001,      // TransactionRecord, data, offsets
    kCmdReply = 0x43540002,            // TransactionRecord, data, offsets
    kCmdAcquire = 0x43540003,          // u32 handle
    kCmdRelease = 0x43540004,          // u32 handle
    kCmdFreeBuffer = 0x43540005,       // u64 buffer id
    kCmdRequestDeath = 0x43540006,     // DeathRecord
    kCmdClearDeath = 0x43540007,       // DeathRecord
    kCmdBecomeContextManager = 0x43540008,  // u64 node id
    // Direct paths (see PathRecord): ask for one to the process owning a
    // handle's object; offer to serve them; send a path call's reply that
    // carries object records, which only the driver may translate.
    kCmdOpenPath = 0x43540009,         // u32 handle, u32 0
    kCmdServePaths = 0x4354000A,       // u32 0
    kCmdPathReply = 0x4354000B,        // PathTicket, TransactionRecord (node: caller's path id), data, offsets
    // u32 1: open paths unasked, to the owner of each object this process is
    // handed; u32 0: no longer. Each comes as a kRetPath with the caller's
    // end, in front of the frame that hands over the object.
    kCmdTakePaths = 0x4354000F,        // u32 1 or 0
    // The caller waits on the path call kRetPathHeld named: its reply may go.
    kCmdClaimPathReply = 0x43540011,   // HeldReplyRecord
};

enum Return : uint32_t {
    kRetHello = 0x52540001,            // HelloRecord
    kRetTransaction = 0x52540002,      // TransactionRecord, data, offsets
    kRetReply = 0x52540003,            // TransactionRecord, data, offsets
    kRetDeadReply = 0x52540004,        // no payload: the target died
    kRetFailedReply = 0x52540005,      // i32 status: the driver refused the call
    kRetDeadBinder = 0x52540006,       // u64 cookie of a death notification
    kRetCommandStatus = 0x52540007,    // u32 command, i32 status
    kRetPath = 0x52540008,             // PathRecord: the answer to kCmdOpenPath
    kRetPathOpened = 0x52540009,       // PathRecord: a caller's end of a new path
    kRetGrant = 0x5254000A,            // PathRecord: a caller may name node as handle
    // 0x5254000B was a revoke sent by the driver; callers carry their own.
    kRetPathReply = 0x5254000C,        // PathTicket (tag 0), TransactionRecord (node: replier's path id), data, offsets
    kRetGrantToken = 0x5254000E,       // GrantRecord: a grant for the caller to carry to the server
    // A serving process's intake: a socket, beside the record, on which the
    // driver sends it kRetPathOpened and kRetGrant from then on,
    // so that the pool's threads, which serve the paths, read them.
    kRetPathIntake = 0x5254000F,       // u32 0
    // Sent once, ahead of the first kRetPathHeld: a sealed memory file,
    // beside the record, holding one u64 the caller maps and keeps set to
    // the tag of the ticket of its path call still waiting for an answer,
    // and to 0 when none waits. A path reply whose tag the word holds goes
    // at once, and the driver clears the word as it relays it.
    kRetAwaitWord = 0x52540010,        // u32 0
    // A reply to a path call that the word did not show waiting is kept in
    // the driver, the latest one alone, until the caller claims it
    // (kCmdClaimPathReply) if it waits on that call. Whatever route
    // answered a call, the driver relays at most one reply to it.
    kRetPathHeld = 0x52540011,         // HeldReplyRecord
};

// What travels on a direct path, a stream socket pair between a caller and
// a serving process, in frames as on the driver socket. Everything the
// server must know about the caller comes in this one ordered stream, in
// front of the call that depends on it. A call's frame is:
//   kCmdPathRevoke records (u32 handle, u32 0): handles the caller has let
//     go of since its last call; they name nothing on the path from here on;
//   kCmdPathGrant records (GrantRecord, path 0): grants the driver gave the
//     caller to carry, each tagged with the path's grant key;
//   at most one kCmdPathLast (u32 0): the caller lets go of the path once
//     this call is answered;
//   one kCmdPathTicket (PathTicket): the caller's proof, for the driver,
//     that it made this call, in case the reply must go through the driver;
//   one kCmdTransaction (two-way, no objects).
// The server answers each call with kRetReply (no objects) or kRetPathRetry
// (u32 0: not granted, and not served: send the call through the driver),
// or sends a reply that carries object records through the driver with the
// call's ticket (kCmdPathReply), which the driver delivers as kRetPathReply.
// Once its kRetReply to a call marked last is out, the server closes its
// end at once, so that the caller's letting go does not wake it again.
// After any other answer it keeps the path: a caller told to retry may call
// there again, and one waiting for a reply through the driver would take
// the path's end, should it come first, for a call that was lost.
enum PathCommand : uint32_t {
    kCmdPathGrant = 0x4354000C,
    kCmdPathRevoke = 0x4354000D,
    kCmdPathTicket = 0x4354000E,
    kCmdPathLast = 0x43540010,
};
enum PathReturn : uint32_t {
    kRetPathRetry = 0x5254000D,
};

constexpr uint32_t kFlagOneway = 0x01;

struct TransactionRecord {
    uint32_t target;        // handle, as sent; unused in returns
    uint32_t code;
    uint32_t flags;
    int32_t status;         // a reply's error status; 0 otherwise
    uint64_t node;          // returns: the receiving local object's id
    uint64_t buffer;        // returns: id to hand back with kCmdFreeBuffer
    int32_t senderPid;      // returns: stamped by the driver
    uint32_t senderEuid;    // returns: stamped by the driver
    uint32_t dataSize;
    uint32_t objectCount;   // number of u32 offsets following the data
};
static_assert(sizeof(TransactionRecord) == 48);

struct HelloRecord {
    uint32_t version;
    uint32_t hasContextManager;
};

struct DeathRecord {
    uint32_t handle;
    uint32_t reserved;
    uint64_t cookie;
};

// Direct paths. A path joins one caller process to one serving process and
// is named on each side by the other side's id, which the driver assigns.
// Descriptors travel beside the record (SCM_RIGHTS) when kPathCarriesFd is set.
constexpr uint32_t kPathCarriesFd = 0x01;

struct PathRecord {
    uint64_t path;      // the other process's id
    uint64_t node;      // kRetGrant: the server's local id for the object
    uint32_t handle;    // kRetPath, kRetGrant: the caller's handle
    int32_t status;     // kRetPath: 0, or why there is no path
    int32_t peerPid;    // kRetPath, kRetPathOpened: the other process, as
    uint32_t peerEuid;  // the kernel gave it to the driver
    uint32_t flags;
    uint32_t reserved;
    uint64_t key[2];    // kRetPathOpened: what the driver tags this path's grants with;
                        // kRetPath: what the caller tags its tickets with
};
static_assert(sizeof(PathRecord) == 56);

// A caller's proof that it made a call on a path: seq counts the caller's
// calls on that path from 1, and tag is ticketTag() of seq under the key
// the driver gave the caller alone in kRetPath. A server can hand a ticket
// on but not make one, so the driver relays a path reply only for a call
// the caller made on that path, and only while the caller says, in its
// await word or by a claim, that the call still waits.
struct PathTicket {
    uint64_t seq;
    uint64_t tag;
};
static_assert(sizeof(PathTicket) == 16);

// A path call's reply kept in the driver (kRetPathHeld), or claimed
// (kCmdClaimPathReply): seq is the call's ticket number, node the id of
// the process that answered, as kRetPathReply names it.
struct HeldReplyRecord {
    uint64_t seq;
    uint64_t node;
};
static_assert(sizeof(HeldReplyRecord) == 16);

// A grant that travels with the caller's next call on a path instead of
// waking the server on its own: the server checks the tag, which only it
// and the driver can make, and then answers handle as node.
struct GrantRecord {
    uint64_t path;      // kRetGrantToken: the serving process's id; 0 on the path
    uint64_t node;      // the server's local id for the object
    uint32_t handle;    // the caller's handle
    uint32_t reserved;
    uint64_t tag;       // grantTag() of handle and node under the path's key
};
static_assert(sizeof(GrantRecord) == 32);

// An object reference inside a data buffer; its offset is listed in the
// offsets array. A null reference is kObjectBinder with value 0.
enum ObjectType : uint32_t {
    kObjectBinder = 0x62726f31,  // value: the sender's local object id
    kObjectHandle = 0x68646c31,  // value: a handle in the sender's table
};

struct ObjectRecord {
    uint32_t type;
    uint32_t flags;
    uint64_t value;
    uint64_t cookie;  // a handle delivered by the driver: its owner's id
};
static_assert(sizeof(ObjectRecord) == 24);

}  // namespace binq::protocol
