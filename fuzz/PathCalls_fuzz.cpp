// path_calls: the serving end of a direct path reading a caller's frames,
// the caller being the one party on a path that nothing vouches for. Grants
// and revokes from the driver come between the frames; the caller's frames
// are built (revokes, grants well or badly tagged, perhaps the last-call
// mark, a ticket, then a call that may break the rules, the records in
// order or not) or raw bytes.
//
// Input: one byte per operation (PathOp), then its small arguments.
//
// Invariants: a built frame is taken exactly when its records come in order
// (revokes, grants, at most one last-call mark, one ticket, the call),
// every revoke, grant and mark in it is well formed and the grants check,
// and the call is two-way with no object records and nothing after it; a
// taken call comes with the ticket sent, and is last when marked so;
// revokes and then grants are applied in order up to the first fault; what
// a handle names is always what the driver and the grants that check said,
// even when raw bytes happen on a tag; a revoked handle names nothing ever
// after, whoever grants it; a taken call's data lies inside its frame.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "InputLayouts.h"
#include "PathGrants.h"
#include "support/Check.h"
#include "support/FuzzInput.h"

namespace binq::fuzz {
namespace {

using namespace protocol;

constexpr wire::SipKey kKey{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
constexpr uint32_t kHandles = 8;

struct Model {
    std::array<uint64_t, kHandles> names{};  // handle to local id, 0 for none
    std::array<bool, kHandles> revoked{};

    void revoke(uint32_t handle) {
        names[handle] = 0;
        revoked[handle] = true;
    }
    void grant(uint32_t handle, uint64_t local) {
        if (!revoked[handle]) names[handle] = local;
    }
};

GrantRecord makeGrant(FuzzInput& in, bool* checks) {
    GrantRecord grant{};
    grant.handle = in.byte() % kHandles;
    grant.node = in.byte() % 4 + 1;
    grant.tag = wire::grantTag(kKey, grant.handle, grant.node);
    const uint8_t kind = in.byte() % kPathGrantKindCount;
    if (kind == kBadTag) grant.tag ^= uint64_t{1} << (in.byte() % 64);
    if (kind == kAddressed) grant.path = in.byte() + 1u;
    if (kind == kReservedSet) grant.reserved = in.byte() + 1u;
    *checks = kind == kTagged;
    return grant;
}

void putRevoke(wire::ByteWriter& out, uint32_t handle, uint32_t reserved) {
    out.put(kCmdPathRevoke).put(handle).put(reserved);
}

void builtCall(FuzzInput& in, PathGrants& grants, Model& model) {
    std::vector<uint8_t> body;
    wire::ByteWriter out(&body);
    const uint8_t shape = in.byte() % kPathFrameShapeCount;
    // Whether every record so far was taken: the first fault ends the frame.
    bool taken = true;
    for (size_t n = in.byte() % 4; n > 0; --n) {
        const uint32_t handle = in.byte() % kHandles;
        const uint32_t reserved = in.byte() % 4 == 3 ? 1 : 0;
        putRevoke(out, handle, reserved);
        taken = taken && reserved == 0;
        if (taken) model.revoke(handle);
    }
    for (size_t n = in.byte() % 4; n > 0; --n) {
        bool checks = false;
        const GrantRecord grant = makeGrant(in, &checks);
        wire::putRecord(out, kCmdPathGrant, grant);
        taken = taken && checks;
        if (taken) model.grant(grant.handle, grant.node);
    }
    // Records out of place end the frame where they stand, unapplied. A
    // revoke is out of place only behind a grant, so one goes first.
    if (shape == kRevokeAfterGrants) {
        const uint32_t handle = in.byte() % kHandles;
        const uint64_t node = in.byte() % 4 + 1;
        wire::putRecord(out, kCmdPathGrant, GrantRecord{0, node, handle, 0, wire::grantTag(kKey, handle, node)});
        if (taken) model.grant(handle, node);
        putRevoke(out, in.byte() % kHandles, 0);
    }
    // The last-call mark, if any, goes right in front of the ticket; its
    // word must be 0.
    const uint8_t mark = in.byte() % 3;
    if (mark != 0) out.put(kCmdPathLast).put(uint32_t{mark == 2 ? 1u : 0u});
    const PathTicket ticket{in.byte(), in.byte() * 0x0101010101010101ULL};
    const int tickets = shape == kNoTicket ? 0 : shape == kTwoTickets ? 2 : 1;
    for (int i = 0; i < tickets; ++i) wire::putRecord(out, kCmdPathTicket, ticket);
    if (shape == kGrantAfterTicket) {
        const uint32_t handle = in.byte() % kHandles;
        const uint64_t node = in.byte() % 4 + 1;
        wire::putRecord(out, kCmdPathGrant, GrantRecord{0, node, handle, 0, wire::grantTag(kKey, handle, node)});
    }
    TransactionRecord record{};
    record.target = in.byte() % kHandles;
    record.flags = in.byte() & kFlagOneway;
    const std::vector<uint8_t> data(in.byte() % 16, 0x5a);
    const std::vector<uint32_t> offsets(in.byte() % 2, 0);
    wire::putTransaction(out, kCmdTransaction, record, data, offsets);
    const bool trailing = (in.byte() & 1) != 0;
    if (trailing) out.put(uint32_t{0});
    PathCall call;
    const bool expected =
        taken && mark != 2 && shape == kInOrder && record.flags == 0 && offsets.empty() && !trailing;
    FUZZ_CHECK(grants.takeCall(body, &call) == expected);
    if (expected) {
        FUZZ_CHECK(call.transaction.record.target == record.target && call.transaction.data.size() == data.size());
        FUZZ_CHECK(call.last == (mark == 1));
        FUZZ_CHECK(call.ticket.seq == ticket.seq && call.ticket.tag == ticket.tag);
    }
}

// Whether body holds, anywhere, a grant of handle to local that checks.
bool carries(std::span<const uint8_t> body, uint32_t handle, uint64_t local) {
    for (size_t at = 0; at + sizeof(GrantRecord) <= body.size(); ++at) {
        GrantRecord grant{};
        std::memcpy(&grant, body.data() + at, sizeof grant);
        if (grant.handle == handle && grant.node == local && grant.path == 0 && grant.reserved == 0 &&
            grant.tag == wire::grantTag(kKey, handle, local))
            return true;
    }
    return false;
}

// Whether body holds, anywhere, a well-formed revoke of handle.
bool revokes(std::span<const uint8_t> body, uint32_t handle) {
    const uint32_t record[3] = {kCmdPathRevoke, handle, 0};
    for (size_t at = 0; at + sizeof record <= body.size(); ++at) {
        if (std::memcmp(body.data() + at, record, sizeof record) == 0) return true;
    }
    return false;
}

void rawCall(FuzzInput& in, PathGrants& grants, Model& model) {
    const std::vector<uint8_t> body = [&] {
        const auto bytes = in.bytes(in.byte() * 2u);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }();
    PathCall call;
    if (grants.takeCall(body, &call)) {
        const TransactionRecord& record = call.transaction.record;
        FUZZ_CHECK(record.objectCount == 0 && (record.flags & kFlagOneway) == 0);
        const std::span<const uint8_t> data = call.transaction.data;
        const uint8_t* end = body.data() + body.size();
        FUZZ_CHECK(data.empty() || (data.data() >= body.data() && data.data() + data.size() <= end));
    }
    // Raw bytes revoke a handle only with a revoke record, and carry a grant
    // that checks only if the fuzzer found a tag: a name changes only to
    // what such a grant says, never for a revoked handle, and a revoke is
    // never undone.
    for (uint32_t h = 0; h < kHandles; ++h) {
        const bool revoked = grants.revoked(h);
        if (revoked != model.revoked[h]) FUZZ_CHECK(revoked && revokes(body, h));
        model.revoked[h] = revoked;
        const uint64_t now = grants.find(h);
        if (now != model.names[h]) FUZZ_CHECK(revoked ? now == 0 : carries(body, h, now));
        model.names[h] = now;
    }
}

}  // namespace
}  // namespace binq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace binq::fuzz;
    FuzzInput in(data, size);
    binq::PathGrants grants(kKey);
    Model model;
    while (!in.atEnd()) {
        switch (in.byte() % kPathOpCount) {
        case kDriverGrant: {
            // The driver never grants a number again once it revoked it; if
            // it did, the number would still name nothing.
            const uint32_t handle = in.byte() % kHandles;
            const uint64_t local = in.byte() % 4 + 1;
            grants.grant(handle, local);
            model.grant(handle, local);
            break;
        }
        case kDriverRevoke: {
            const uint32_t handle = in.byte() % kHandles;
            grants.revoke(handle);
            model.revoke(handle);
            break;
        }
        case kBuiltCall: builtCall(in, grants, model); break;
        default: rawCall(in, grants, model); break;
        }
        for (uint32_t h = 0; h < kHandles; ++h)
            FUZZ_CHECK(grants.find(h) == model.names[h] && grants.revoked(h) == model.revoked[h]);
    }
    return 0;
}
