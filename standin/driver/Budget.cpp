#include "driver/Budget.h"

#include <algorithm>

namespace binq::driver {

void Budget::enroll(ClientId client, uid_t uid, bool privileged) { mEnrolled[client] = Account{uid, privileged}; }

template <typename Keep>
ClientId Budget::greediest(Keep keep) const {
    ClientId most = 0;
    size_t mostBytes = 0;
    for (const auto& [client, charge] : mByClient) {
        if (keep(charge.account) && charge.bytes > mostBytes) {
            most = client;
            mostBytes = charge.bytes;
        }
    }
    return most;
}

std::optional<ClientId> Budget::add(ClientId client, size_t bytes) {
    if (bytes == 0) return std::nullopt;
    auto [found, isNew] = mByClient.try_emplace(client);
    Charge& mine = found->second;
    if (isNew) {
        const auto enrolled = mEnrolled.find(client);
        if (enrolled != mEnrolled.end()) mine.account = enrolled->second;
    }
    const Account account = mine.account;
    mine.bytes += bytes;
    size_t& uidBytes = mByUid[account.uid];
    uidBytes += bytes;
    mHeld += bytes;
    if (account.privileged) mHeldPrivileged += bytes;
    // The one to drop is always over a cap the charge passed: an honest
    // client whose small charge tips a total is not the one to blame.
    if (mine.bytes > mCaps.perClient) return client;
    if (uidBytes > mCaps.perUid) return greediest([&](const Account& a) { return a.uid == account.uid; });
    if (!account.privileged && mHeld - mHeldPrivileged > limitFor(account))
        return greediest([](const Account& a) { return !a.privileged; });
    // Past the total, the unprivileged holding most goes first: a charge of
    // the platform's own that tips the total is not to blame while others
    // hold what the room kept for it was kept from.
    if (mHeld > mCaps.total) {
        const ClientId unprivileged = greediest([](const Account& a) { return !a.privileged; });
        return unprivileged != 0 ? unprivileged : greediest([](const Account&) { return true; });
    }
    return std::nullopt;
}

bool Budget::fits(ClientId client, size_t bytes) const {
    Account account;
    const auto charged = mByClient.find(client);
    if (charged != mByClient.end()) {
        account = charged->second.account;
    } else if (const auto enrolled = mEnrolled.find(client); enrolled != mEnrolled.end()) {
        account = enrolled->second;
    }
    const size_t shared = account.privileged ? mHeld : mHeld - mHeldPrivileged;
    return held(client) + bytes <= mCaps.perClient && heldByUid(account.uid) + bytes <= mCaps.perUid &&
           shared + bytes <= limitFor(account) && mHeld + bytes <= mCaps.total;
}

void Budget::consume(ClientId client, size_t bytes) {
    const auto found = mByClient.find(client);
    if (found == mByClient.end()) return;
    Charge& charge = found->second;
    const size_t taken = std::min(bytes, charge.bytes);
    charge.bytes -= taken;
    mHeld -= taken;
    if (charge.account.privileged) mHeldPrivileged -= taken;
    const auto uid = mByUid.find(charge.account.uid);
    if ((uid->second -= taken) == 0) mByUid.erase(uid);
    if (charge.bytes == 0) mByClient.erase(found);
}

void Budget::forget(ClientId client) {
    consume(client, held(client));
    mEnrolled.erase(client);
}

size_t Budget::held(ClientId client) const {
    const auto found = mByClient.find(client);
    return found == mByClient.end() ? 0 : found->second.bytes;
}

size_t Budget::heldByUid(uid_t uid) const {
    const auto found = mByUid.find(uid);
    return found == mByUid.end() ? 0 : found->second;
}

}  // namespace binq::driver
