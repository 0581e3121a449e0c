/*
 * Counts open connections per uid, plus a running total for unprivileged ones; admit checks both
 * caps before counting, and leave undoes it.
 */
#include "driver/ConnectionCaps.h"

namespace binq::driver {

bool ConnectionCaps::admit(uid_t uid, bool privileged) {
    size_t& mine = mByUid[uid];
    if (!privileged && (mine >= mPerUid || mUnprivilegedCount >= mUnprivileged)) {
        // operator[] above made a zero entry; erasing it keeps refused uids out of the map.
        if (mine == 0) mByUid.erase(uid);
        return false;
    }
    ++mine;
    if (!privileged) ++mUnprivilegedCount;
    return true;
}

void ConnectionCaps::leave(uid_t uid, bool privileged) {
    const auto found = mByUid.find(uid);
    if (found == mByUid.end()) return;
    if (--found->second == 0) mByUid.erase(found);
    if (!privileged) --mUnprivilegedCount;
}

size_t ConnectionCaps::count(uid_t uid) const {
    const auto found = mByUid.find(uid);
    return found == mByUid.end() ? 0 : found->second;
}

}  // namespace binq::driver
