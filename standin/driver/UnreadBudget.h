// How many bytes of returns the driver holds for clients that have not read
// them yet: a cap per client and one over all clients together, and who is
// dropped when a cap is passed. A client that reads what it is sent never
// comes near either; one that stops reading is dropped, as if it had died,
// before it can make the driver hold more than the caps.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>

#include "driver/Driver.h"

namespace binq::driver {

class UnreadBudget {
public:
    static constexpr size_t kDefaultPerClient = 16 * 1024 * 1024;
    static constexpr size_t kDefaultTotal = 64 * 1024 * 1024;

    explicit UnreadBudget(size_t perClient = kDefaultPerClient, size_t total = kDefaultTotal)
        : mPerClient(perClient), mTotal(total) {}

    // Counts bytes queued for client. Returns the client to drop when a cap
    // is passed: the client itself above its own cap, otherwise, above the
    // total, the client holding the most unread bytes. The caller drops it
    // and calls forget().
    [[nodiscard]] std::optional<ClientId> add(ClientId client, size_t bytes);
    // Bytes the client has read.
    void consume(ClientId client, size_t bytes);
    // The client is gone, with whatever it had not read.
    void forget(ClientId client);

    size_t held(ClientId client) const;
    size_t total() const { return mHeld; }

private:
    const size_t mPerClient;
    const size_t mTotal;
    std::unordered_map<ClientId, size_t> mByClient;
    size_t mHeld = 0;
};

}  // namespace binq::driver
