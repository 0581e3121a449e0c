// path_calls: the serving end of a direct path reading a caller's frames,
// the caller being the one party on a path that nothing vouches for. Grants
// and revokes from the driver come between the frames; the caller's frames
// are built (grants in front, well or badly tagged, then a call that may
// break the rules) or raw bytes.
//
// Input: one byte per operation (PathOp), then its small arguments.
//
// Invariants: a built frame is taken exactly when every grant in it checks
// and the call is two-way with no object records and nothing after it;
// grants are admitted in order up to the first that does not check; what a
// handle names is always what the driver and the grants that check said,
// even when raw bytes happen on a tag; a revoked handle names nothing ever
// after; a taken call's data lies inside its frame.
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

void builtCall(FuzzInput& in, PathGrants& grants, Model& model) {
    std::vector<uint8_t> body;
    wire::ByteWriter out(&body);
    bool allCheck = true;
    for (size_t n = in.byte() % 4; n > 0; --n) {
        bool checks = false;
        const GrantRecord grant = makeGrant(in, &checks);
        wire::putRecord(out, kCmdPathGrant, grant);
        // Taken in order, up to the first that does not check.
        if (allCheck && checks && !model.revoked[grant.handle]) model.names[grant.handle] = grant.node;
        allCheck = allCheck && checks;
    }
    const PathTicket ticket{in.byte() + 1u, 0x5a5a};
    wire::putRecord(out, kCmdPathTicket, ticket);
    TransactionRecord record{};
    record.target = in.byte() % kHandles;
    record.flags = in.byte() & kFlagOneway;
    const std::vector<uint8_t> data(in.byte() % 16, 0x5a);
    const std::vector<uint32_t> offsets(in.byte() % 2, 0);
    wire::putTransaction(out, kCmdTransaction, record, data, offsets);
    const bool trailing = (in.byte() & 1) != 0;
    if (trailing) out.put(uint32_t{0});
    wire::TransactionView call;
    PathTicket taken{};
    const bool expected = allCheck && record.flags == 0 && offsets.empty() && !trailing;
    FUZZ_CHECK(grants.takeCall(body, &call, &taken) == expected);
    if (expected) {
        FUZZ_CHECK(call.record.target == record.target && call.data.size() == data.size());
        FUZZ_CHECK(taken.seq == ticket.seq && taken.tag == ticket.tag);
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

void rawCall(FuzzInput& in, PathGrants& grants, Model& model) {
    const std::vector<uint8_t> body = [&] {
        const auto bytes = in.bytes(in.byte() * 2u);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }();
    wire::TransactionView call;
    PathTicket ticket{};
    if (grants.takeCall(body, &call, &ticket)) {
        FUZZ_CHECK(call.record.objectCount == 0 && (call.record.flags & kFlagOneway) == 0);
        const uint8_t* end = body.data() + body.size();
        FUZZ_CHECK(call.data.empty() || (call.data.data() >= body.data() && call.data.data() + call.data.size() <= end));
    }
    // Raw bytes carry a grant that checks only if the fuzzer found a tag:
    // a name changes only to what such a grant says, and never for a
    // revoked handle.
    for (uint32_t h = 0; h < kHandles; ++h) {
        const uint64_t now = grants.find(h);
        if (now != model.names[h]) FUZZ_CHECK(!model.revoked[h] && carries(body, h, now));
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
            const uint32_t handle = in.byte() % kHandles;
            const uint64_t local = in.byte() % 4 + 1;
            // The driver never grants a number again once it revoked it.
            if (!model.revoked[handle]) {
                grants.grant(handle, local);
                model.names[handle] = local;
            }
            break;
        }
        case kDriverRevoke: {
            const uint32_t handle = in.byte() % kHandles;
            grants.revoke(handle);
            model.names[handle] = 0;
            model.revoked[handle] = true;
            break;
        }
        case kBuiltCall: builtCall(in, grants, model); break;
        default: rawCall(in, grants, model); break;
        }
        for (uint32_t h = 0; h < kHandles; ++h) FUZZ_CHECK(grants.find(h) == model.names[h]);
    }
    return 0;
}
