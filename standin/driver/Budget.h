// Bytes the driver holds on its clients' behalf, each charged to the client
// that caused it and to that client's effective uid, with a cap per client,
// one per uid and one over all. Part of the last is kept for the platform's
// own (root and the service manager's uid), so that the other uids together
// can never fill it. The server keeps one for returns not yet read (charged
// to their reader), one for calls not yet read (charged to their sender) and
// one for frames half sent (charged to their sender).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <unordered_map>

#include "driver/Sink.h"

namespace binq::driver {

class Budget {
public:
    struct Caps {
        size_t perClient;
        size_t perUid;
        size_t total;
        // Of total, what only privileged clients may use.
        size_t reserved = 0;
    };
    // Returns not yet read: an honest reader never comes near these.
    static constexpr Caps kUnread{16u << 20, 32u << 20, 64u << 20, 16u << 20};
    // Calls not yet read by their receivers, charged to their senders: a
    // sender at a cap is read no further until its calls drain.
    static constexpr Caps kQueuedCalls{4u << 20, 8u << 20, 32u << 20, 8u << 20};

    explicit Budget(Caps caps) : mCaps(caps) {}
    // One cap per client and one over all, the same for every uid.
    Budget(size_t perClient, size_t total) : Budget(Caps{perClient, total, total, 0}) {}

    // Whose account a client's charges go to. A client never enrolled is
    // charged as one of no uid and unprivileged.
    void enroll(ClientId client, uid_t uid, bool privileged);
    // Counts bytes against client. Returns the client to drop when a cap is
    // passed, always one of those over it: the client itself above its own
    // cap; above its uid's, the client of that uid holding most; above
    // what the unprivileged may use, the unprivileged client holding most;
    // above the total, the client holding most. The caller drops it and
    // calls forget().
    [[nodiscard]] std::optional<ClientId> add(ClientId client, size_t bytes);
    // Whether bytes more for client would pass none of the caps.
    bool fits(ClientId client, size_t bytes) const;
    // Whether bytes more for client would pass its own cap.
    bool pastOwnCap(ClientId client, size_t bytes) const { return held(client) + bytes > mCaps.perClient; }
    // Bytes charged to client that are gone (read, or dropped).
    void consume(ClientId client, size_t bytes);
    // The client is gone, with whatever was charged to it.
    void forget(ClientId client);
    // The client is gone, but what was charged to it stays until consumed
    // (calls it sent that their receivers have yet to read).
    void retire(ClientId client) { mEnrolled.erase(client); }

    size_t held(ClientId client) const;
    size_t heldByUid(uid_t uid) const;
    size_t total() const { return mHeld; }

private:
    struct Account {
        uid_t uid = static_cast<uid_t>(-1);
        bool privileged = false;
    };
    struct Charge {
        size_t bytes = 0;
        Account account;
    };
    size_t limitFor(const Account& account) const {
        return account.privileged ? mCaps.total : mCaps.total - mCaps.reserved;
    }
    // The client holding most of those that pass keep.
    template <typename Keep>
    ClientId greediest(Keep keep) const;

    const Caps mCaps;
    std::unordered_map<ClientId, Account> mEnrolled;
    // Only clients with something charged.
    std::unordered_map<ClientId, Charge> mByClient;
    std::unordered_map<uid_t, size_t> mByUid;
    size_t mHeld = 0;
    size_t mHeldPrivileged = 0;
};

}  // namespace binq::driver
