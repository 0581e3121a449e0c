// How many driver connections each effective uid holds. Each is a descriptor
// in the driver, which has a fixed number of them: without a cap one uid
// could take them all and keep every other process, the service manager's
// included, off the platform. Root and the service manager's uid are the
// platform's own and are not capped; every other uid is, alone and all
// together, so that room stays for them whatever the others do.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <unordered_map>

namespace binq::driver {

class ConnectionCaps {
public:
    static constexpr size_t kDefaultPerUid = 128;
    static constexpr size_t kDefaultUnprivileged = 512;

    explicit ConnectionCaps(size_t perUid = kDefaultPerUid, size_t unprivileged = kDefaultUnprivileged)
        : mPerUid(perUid), mUnprivileged(unprivileged) {}

    // Counts a new connection of uid, if the caps let it in; false if not,
    // and nothing is counted.
    [[nodiscard]] bool admit(uid_t uid, bool privileged);
    // A connection admitted for uid has closed.
    void leave(uid_t uid, bool privileged);

    size_t count(uid_t uid) const;

private:
    const size_t mPerUid;
    const size_t mUnprivileged;
    std::unordered_map<uid_t, size_t> mByUid;
    size_t mUnprivilegedCount = 0;
};

}  // namespace binq::driver
