#include "CallerPaths.h"

#include <algorithm>

#include "wire/Records.h"

namespace binq {

using namespace protocol;

namespace {

// A path costs the driver a socket pair and the serving process a thread's
// attention before it saves anything, so a process that calls another once
// or twice (a lookup, a call) does without.
constexpr unsigned kCallsBeforePath = 2;

}  // namespace

bool DirectPath::send(uint32_t handle, uint32_t code, const Parcel& data, std::span<const GrantRecord> grants) {
    TransactionRecord record{};
    record.target = handle;
    record.code = code;
    wire::FrameBuilder frame;
    auto out = frame.writer();
    for (GrantRecord grant : grants) {
        grant.path = 0;
        wire::putRecord(out, kCmdPathGrant, grant);
    }
    ++mCalls;
    wire::putRecord(out, kCmdPathTicket, PathTicket{mCalls, wire::ticketTag(mTicketKey, mCalls)});
    wire::putTransaction(out, kCmdTransaction, record, std::span<const uint8_t>(data.data(), data.dataSize()), {});
    return wire::writeAll(mSocket.get(), frame.finish()) == 0;
}

DirectPath::Outcome DirectPath::receive(Parcel* reply, status_t* status) {
    if (mReader.next(mSocket.get(), &mIn, -1) != 0) return Outcome::kBroken;
    wire::ByteReader in(mIn);
    uint32_t answer = 0;
    if (!in.take(&answer)) return Outcome::kBroken;
    if (answer == kRetPathRetry) {
        uint32_t zero = 0;
        return in.take(&zero) && in.atEnd() ? Outcome::kRetry : Outcome::kBroken;
    }
    wire::TransactionView view;
    // Object records never travel on a path: only the driver may turn them
    // into our terms.
    if (answer != kRetReply || !wire::takeTransaction(in, &view) || !in.atEnd() || view.record.objectCount != 0)
        return Outcome::kBroken;
    *status = view.record.status;
    if (*status == kOk) reply->adoptReceived(std::vector<uint8_t>(view.data.begin(), view.data.end()), {}, {}, nullptr);
    return Outcome::kReplied;
}

DirectPath* CallerPaths::pathFor(uint32_t handle) {
    const auto owner = mOwners.find(handle);
    if (owner == mOwners.end()) return nullptr;
    const auto path = mPaths.find(owner->second);
    return path == mPaths.end() ? nullptr : path->second.get();
}

uint64_t CallerPaths::ownerOf(uint32_t handle) const {
    const auto owner = mOwners.find(handle);
    return owner == mOwners.end() ? 0 : owner->second;
}

bool CallerPaths::shouldAsk(uint32_t handle) {
    if (mAsked.count(handle) != 0) return false;
    const auto owner = mOwners.find(handle);
    unsigned& calls = owner != mOwners.end() ? mOwnerCalls[owner->second] : mHandleCalls[handle];
    if (calls++ < kCallsBeforePath) return false;
    mAsked.insert(handle);
    return true;
}

void CallerPaths::onPath(const PathRecord& record, UniqueFd socket) {
    // Refused: calls to handle keep going through the driver.
    if (record.status != kOk) return;
    mOwners[record.handle] = record.path;
    if (socket.valid())
        mPaths[record.path] =
            std::make_unique<DirectPath>(std::move(socket), wire::SipKey{record.key[0], record.key[1]});
}

void CallerPaths::onGrant(const GrantRecord& grant) {
    // Without a path there is no one to carry it to; a path made later is
    // granted everything held at its opening.
    if (!mPaths.contains(grant.path)) return;
    std::deque<GrantRecord>& pending = mGrants[grant.path];
    pending.push_back(grant);
    if (pending.size() > kMaxPendingGrants) pending.pop_front();
}

std::vector<GrantRecord> CallerPaths::takeGrants(uint64_t owner, uint32_t handle) {
    const auto found = mGrants.find(owner);
    if (found == mGrants.end()) return {};
    std::deque<GrantRecord>& pending = found->second;
    std::vector<GrantRecord> grants;
    // The call's own grant goes first, whatever else waits.
    const auto own = std::find_if(pending.begin(), pending.end(), [handle](const GrantRecord& g) {
        return g.handle == handle;
    });
    if (own != pending.end()) {
        grants.push_back(*own);
        pending.erase(own);
    }
    while (!pending.empty() && grants.size() < kMaxCarriedGrants) {
        grants.push_back(pending.front());
        pending.pop_front();
    }
    if (pending.empty()) mGrants.erase(found);
    return grants;
}

void CallerPaths::forgetHandle(uint32_t handle) {
    // Its grant, if not yet carried, stays: the same handle may come back
    // in a reply already on its way, and a grant carried for a handle the
    // driver has revoked meanwhile gets nothing.
    mOwners.erase(handle);
    mHandleCalls.erase(handle);
    mAsked.erase(handle);
}

void CallerPaths::drop(uint64_t owner) {
    mPaths.erase(owner);
    mGrants.erase(owner);
}

void CallerPaths::clear() {
    mPaths.clear();
    mGrants.clear();
    mOwners.clear();
    mOwnerCalls.clear();
    mHandleCalls.clear();
    mAsked.clear();
}

}  // namespace binq
