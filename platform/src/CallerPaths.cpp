#include "CallerPaths.h"

#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <utility>

#include "wire/Records.h"

namespace binq {

using namespace protocol;

namespace {

// Asked for, a path costs a round of the driver's and the serving process's
// attention before it saves anything, so for a process called once or twice
// through the driver (the context manager of a one-shot command) we do
// without.
constexpr unsigned kCallsBeforePath = 2;

}  // namespace

DirectPath::~DirectPath() {
    if (mSocket.valid()) ::shutdown(mSocket.get(), SHUT_RDWR);
}

uint64_t DirectPath::send(uint32_t handle, uint32_t code, uint32_t flags, const Parcel& data,
                          std::span<const GrantRecord> grants, std::span<const uint32_t> revokes, bool last,
                          SharedWord* awaiting) {
    TransactionRecord record{};
    record.target = handle;
    record.code = code;
    record.flags = flags;
    wire::FrameBuilder frame;
    auto out = frame.writer();
    for (const uint32_t revoked : revokes) wire::putRecord(out, kCmdPathRevoke, std::array<uint32_t, 2>{revoked, 0});
    for (GrantRecord grant : grants) {
        grant.path = 0;
        wire::putRecord(out, kCmdPathGrant, grant);
    }
    if (last) wire::putRecord(out, kCmdPathLast, uint32_t{0});
    const uint64_t seq = mNextSeq++;
    const PathTicket ticket{seq, wire::ticketTag(mTicketKey, seq)};
    wire::putRecord(out, kCmdPathTicket, ticket);
    wire::putTransaction(out, kCmdTransaction, record, std::span<const uint8_t>(data.data(), data.dataSize()), {});
    if (awaiting != nullptr) awaiting->store(ticket.tag);
    return wire::writeAll(mSocket.get(), frame.finish()) == 0 ? seq : 0;
}

DirectPath::Outcome DirectPath::receive(Parcel* reply, status_t* status) {
    // A server runs a call only once it has read it whole. The kernel says
    // when the other end closed with bytes of ours unread (an end that
    // never reached its process closes so too), and then nothing ran.
    if (const int read = mReader.next(mSocket.get(), &mIn, -1); read != 0)
        return read == -ECONNRESET ? Outcome::kUnsent : Outcome::kLost;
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

std::shared_ptr<DirectPath> CallerPaths::pathFor(uint32_t handle) {
    const auto owner = mOwners.find(handle);
    if (owner == mOwners.end()) return nullptr;
    const auto path = mPaths.find(owner->second);
    if (path == mPaths.end()) return nullptr;
    path->second.used = ++mClock;
    return path->second.path;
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
    if (!socket.valid()) return;
    auto path = std::make_shared<DirectPath>(std::move(socket), wire::SipKey{record.key[0], record.key[1]});
    KeptPath& kept = mPaths[record.path] = KeptPath{std::move(path), ++mClock};
    if (mPaths.size() <= kMaxKeptPaths) return;
    // Handed to us with an object, it is most likely for one call; asked
    // for, it is for a process we call often.
    kept.onTrial = mAsked.count(record.handle) == 0;
    letGoOfOldest(record.path, kept.onTrial);
}

void CallerPaths::letGoOfOldest(uint64_t keep, bool keepOnTrial) {
    // A path a call waits on is shared with that call; it is not idle. One
    // still on trial never had its call, and goes first.
    const auto rank = [](const KeptPath& k) { return std::make_pair(!k.onTrial, k.used); };
    auto oldest = mPaths.end();
    for (auto it = mPaths.begin(); it != mPaths.end(); ++it) {
        if (it->first == keep || it->second.path.use_count() > 1) continue;
        if (oldest == mPaths.end() || rank(it->second) < rank(oldest->second)) oldest = it;
    }
    // One on trial makes room by going after its call.
    if (oldest == mPaths.end() || (keepOnTrial && !oldest->second.onTrial)) return;
    retire(oldest);
}

bool CallerPaths::onTrial(uint64_t owner) const {
    const auto kept = mPaths.find(owner);
    return kept != mPaths.end() && kept->second.onTrial;
}

void CallerPaths::answered(uint64_t owner) {
    const auto kept = mPaths.find(owner);
    if (kept != mPaths.end() && kept->second.onTrial) retire(kept);
}

void CallerPaths::retire(std::unordered_map<uint64_t, KeptPath>::iterator kept) {
    mRetired.push_back(std::move(kept->second.path));
    drop(kept->first);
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

std::vector<uint32_t> CallerPaths::takeRevokes(uint64_t owner) {
    std::vector<uint32_t> revokes;
    if (const auto found = mRevokes.find(owner); found != mRevokes.end()) {
        revokes.swap(found->second);
        mRevokes.erase(found);
    }
    return revokes;
}

void CallerPaths::forgetHandle(uint32_t handle) {
    const auto owner = mOwners.find(handle);
    if (owner != mOwners.end() && mPaths.contains(owner->second)) {
        // The server hears of it in front of our next call there, so that
        // call cannot reach what we let go of, whenever the driver's word
        // of it arrives. A grant not yet carried for it is of no use now.
        if (const auto pending = mGrants.find(owner->second); pending != mGrants.end())
            std::erase_if(pending->second, [handle](const GrantRecord& g) { return g.handle == handle; });
        std::vector<uint32_t>& revokes = mRevokes[owner->second];
        revokes.push_back(handle);
        if (revokes.size() > kMaxPendingRevokes) drop(owner->second);
    }
    mOwners.erase(handle);
    mHandleCalls.erase(handle);
    mAsked.erase(handle);
}

void CallerPaths::drop(uint64_t owner) {
    mPaths.erase(owner);
    mGrants.erase(owner);
    mRevokes.erase(owner);
    // Another path may be asked for later, once the calls come again.
    mOwnerCalls.erase(owner);
    std::erase_if(mAsked, [this, owner](uint32_t handle) {
        const auto found = mOwners.find(handle);
        return found != mOwners.end() && found->second == owner;
    });
}

void CallerPaths::clear() {
    mPaths.clear();
    mRetired.clear();
    mGrants.clear();
    mRevokes.clear();
    mOwners.clear();
    mOwnerCalls.clear();
    mHandleCalls.clear();
    mAsked.clear();
}

}  // namespace binq
