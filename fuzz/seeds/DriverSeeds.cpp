// Seeds of driver_frames: the conversations of a platform in miniature.
// Client 0 is root, 1 runs as the service manager's uid, 2 and 3 share a
// third uid.
#include <optional>

#include "InputLayouts.h"
#include "seeds/Seeds.h"
#include "wire/Protocol.h"

namespace binq::fuzz {

namespace {

struct Object {
    DriverObject kind;
    uint8_t value = 0;
    uint8_t skew = 0;  // 3 + 4 * n moves the offset by n bytes
};

// One built frame after another, as the target reads them.
class Conversation {
public:
    // A frame of one command from client; more() adds commands to it.
    Conversation& call(uint8_t client, uint8_t target, std::initializer_list<Object> objects = {}, uint8_t flags = 0) {
        start(client);
        return transaction(kSendTransaction, target, objects, flags, std::nullopt);
    }
    Conversation& reply(uint8_t client, std::initializer_list<Object> objects = {}, std::optional<uint8_t> error = {}) {
        start(client);
        return transaction(kSendReply, 0, objects, 0, error);
    }
    // An answer to a call that came on a path, sent through the driver to
    // the client whose id is caller, with the ticket of the caller's call
    // seq, tagged as the caller would unless forged.
    Conversation& pathReply(uint8_t client, uint8_t caller, uint8_t seq, std::initializer_list<Object> objects = {},
                            std::optional<uint8_t> error = {}, bool forged = false) {
        start(client);
        return transaction(kSendPathReply, 0, objects, 0, error, Ticket{caller, seq, forged});
    }
    Conversation& command(uint8_t client, DriverCommand command, uint8_t a = 0, uint8_t b = 0) {
        start(client);
        mBytes.byte(command).byte(a);
        if (command == kRequestDeath || command == kClearDeath || command == kAwaitPathCall ||
            command == kClaimPathReply)
            mBytes.byte(b);
        return *this;
    }
    Conversation& raw(uint8_t client, const std::vector<uint8_t>& frame) {
        mBytes.byte(static_cast<uint8_t>(client | kRawFrame << 2)).value(static_cast<uint16_t>(frame.size()));
        mBytes.bytes(frame);
        return *this;
    }
    Conversation& disconnect(uint8_t client) { return piece(client, kDisconnect); }
    Conversation& reconnect(uint8_t client) { return piece(client, kReconnect); }
    const SeedBytes& bytes() const { return mBytes; }

private:
    void start(uint8_t client) { mBytes.byte(static_cast<uint8_t>(client | kBuiltFrame << 2)).byte(1); }
    Conversation& piece(uint8_t client, DriverPiece kind) {
        mBytes.byte(static_cast<uint8_t>(client | kind << 2));
        return *this;
    }
    struct Ticket {
        uint8_t caller;
        uint8_t seq;
        bool forged;
    };
    Conversation& transaction(DriverCommand command, uint8_t target, std::initializer_list<Object> objects,
                              uint8_t flags, std::optional<uint8_t> error, Ticket ticket = {}) {
        mBytes.byte(command).byte(target).byte(7).byte(flags);
        if (command == kSendReply || command == kSendPathReply) {
            mBytes.byte(error ? 1 : 0);
            if (error) mBytes.byte(*error);
        }
        if (command == kSendPathReply) {
            mBytes.byte(ticket.caller).byte(ticket.forged ? 0 : 1).byte(ticket.seq);
            if (ticket.forged) mBytes.value(uint64_t{0x0123456789abcdef});
        }
        mBytes.byte(static_cast<uint8_t>(objects.size()));
        for (const Object& o : objects) {
            mBytes.byte(o.skew).byte(o.kind);
            if (o.kind == kOddObject) mBytes.value(uint32_t{0x12345678});
            if (o.kind != kNullObject) mBytes.byte(o.value);
        }
        mBytes.byte(3);  // spare bytes after the records
        return *this;
    }
    SeedBytes mBytes;
};

// The manager (client 1) takes the seat with local object 1, and client 2
// registers its local object 2 with it; the manager then holds handle 1.
Conversation registered() {
    Conversation c;
    c.command(1, kBecomeManager, 1).call(2, 0, {{kLocalObject, 1}}).reply(1);
    return c;
}

std::vector<uint8_t> rawCommand(uint32_t code, std::initializer_list<uint8_t> payload) {
    SeedBytes out;
    out.value(code);
    for (const uint8_t b : payload) out.byte(b);
    return out.get();
}

}  // namespace

void addDriverSeeds(SeedSet& seeds) {
    seeds.add("register", registered().bytes());
    seeds.add("call-registered", registered().call(1, 1, {{kNullObject}}).reply(2, {{kHandleObject, 0}}).bytes());
    seeds.add("lookup-hands-handle", registered().call(3, 0).reply(1, {{kHandleObject, 1}}).call(3, 1)
                                         .reply(2).bytes());
    seeds.add("own-object-back", registered().call(1, 1, {{kHandleObject, 1}}).reply(2, {{kLocalObject, 1}}).bytes());
    seeds.add("seat-refused", Conversation().command(3, kBecomeManager, 1).command(0, kBecomeManager, 0)
                                  .command(0, kBecomeManager, 2).command(1, kBecomeManager, 1).bytes());
    seeds.add("seat-after-death", Conversation().command(1, kBecomeManager, 1).disconnect(1)
                                      .command(2, kBecomeManager, 1).reconnect(1).command(1, kBecomeManager, 1)
                                      .call(2, 0).bytes());
    seeds.add("death-notice", registered().command(1, kRequestDeath, 1, 9).disconnect(2)
                                  .command(1, kRequestDeath, 1, 10).bytes());
    seeds.add("death-cleared", registered().command(1, kRequestDeath, 1, 9).command(1, kClearDeath, 1, 9)
                                   .disconnect(2).bytes());
    seeds.add("dead-reply", Conversation().command(1, kBecomeManager, 1).call(2, 0).disconnect(1).bytes());
    seeds.add("caller-died", Conversation().command(1, kBecomeManager, 1).call(2, 0).disconnect(2).reply(1).bytes());
    seeds.add("release-and-free", registered().command(1, kFreeBuffer, 1).command(1, kAcquire, 1)
                                      .command(1, kRelease, 1).command(1, kRelease, 1).call(1, 1).bytes());
    seeds.add("unknown-handle", Conversation().call(2, 5).call(2, 0).command(2, kRelease, 3).bytes());
    seeds.add("oneway", registered().call(1, 1, {}, 1).call(1, 4, {}, 1).bytes());
    seeds.add("error-reply", registered().call(1, 1).reply(2, {{kLocalObject, 3}}, 1).bytes());
    seeds.add("reply-without-call", Conversation().reply(2).reply(3, {{kNullObject}}, 5).bytes());
    seeds.add("nested", registered().call(2, 0).call(1, 1).reply(2).reply(1).bytes());
    seeds.add("bad-records", registered().call(2, 0, {{kWideHandle, 0}}).call(2, 0, {{kOddObject, 1}})
                                 .call(2, 0, {{kHandleObject, 4}}).call(2, 0, {{kNullObject, 0, 7}}).bytes());
    seeds.add("overlapping-records", registered().call(2, 0, {{kNullObject}, {kLocalObject, 2, 3}}).bytes());
    seeds.add("unknown-command", Conversation().raw(2, rawCommand(0x43540099, {})).call(2, 0).bytes());
    seeds.add("truncated-command", Conversation().raw(3, rawCommand(protocol::kCmdAcquire, {1, 0})).bytes());
    seeds.add("truncated-transaction",
              Conversation().raw(2, rawCommand(protocol::kCmdTransaction, {0, 0, 0, 0, 1, 0})).bytes());
    seeds.add("from-the-gone", Conversation().disconnect(3).call(3, 0).reconnect(3).call(3, 0).bytes());
    seeds.add("empty-frame", Conversation().raw(0, {}).bytes());
    // The context manager calling handle 0 calls itself; when it goes, no
    // dead reply may be sent to it.
    // Client 3 (id 4) looks up client 2's object and gets a path to it. A
    // reply on the path carrying a second object of client 2 comes through
    // the driver, with a grant to carry for the new handle; letting go of
    // that handle revokes it at the server, which then dies.
    seeds.add("path-reply-and-grant", registered().command(2, kServePaths).call(3, 0).reply(1, {{kHandleObject, 1}})
                                          .command(3, kOpenPath, 1)
                                          .pathReply(2, 4, 1, {{kLocalObject, 2}, {kNullObject}})
                                          .pathReply(2, 4, 2, {}, 3).command(3, kRelease, 2).disconnect(2).bytes());
    // Replies no call asked for: a forged ticket, a replayed one, an older
    // one; the first genuine one is kept, and goes once its caller (id 4)
    // claims it as the call it waits on; then its word says call 3 waits.
    seeds.add("path-reply-tickets", registered().command(2, kServePaths).call(3, 0).reply(1, {{kHandleObject, 1}})
                                        .command(3, kOpenPath, 1).pathReply(2, 4, 2, {{kLocalObject, 2}}, {}, true)
                                        .pathReply(2, 4, 2, {{kLocalObject, 2}}).command(3, kClaimPathReply, 3, 2)
                                        .pathReply(2, 4, 2, {{kLocalObject, 2}}).pathReply(2, 4, 1)
                                        .command(3, kAwaitPathCall, 3, 3).pathReply(2, 4, 3).bytes());
    // The manager serves paths too: a path to it opens with a grant for
    // handle 0, for the caller to carry; its caller's connection going cuts it.
    seeds.add("path-to-manager", registered().command(1, kServePaths).command(3, kOpenPath, 0)
                                     .pathReply(1, 4, 1).disconnect(3).pathReply(1, 4, 2).bytes());
    // Paths refused: to a process without a pool, to a handle not held; a
    // path reply to a client with no path to the sender is dropped.
    seeds.add("path-refused", registered().call(3, 0).reply(1, {{kHandleObject, 1}}).command(3, kOpenPath, 1)
                                  .command(3, kOpenPath, 5).pathReply(0, 4, 1, {{kNullObject}}).pathReply(2, 9, 1)
                                  .bytes());
    // Client 3 takes paths: the reply that hands it client 2's object
    // brings a path there, with its grant, and a path reply on it comes
    // through; once it takes no more, a second object brings none.
    seeds.add("path-with-first-handle", registered().command(2, kServePaths).command(3, kTakePaths, 1).call(3, 0)
                                            .reply(1, {{kHandleObject, 1}}).pathReply(2, 4, 1, {{kLocalObject, 2}})
                                            .command(3, kTakePaths, 0).call(3, 0).reply(1, {{kHandleObject, 1}})
                                            .disconnect(2).bytes());
    seeds.add("self-call-then-gone", Conversation().command(1, kBecomeManager, 1).call(1, 0).disconnect(1).bytes());
}

}  // namespace binq::fuzz
