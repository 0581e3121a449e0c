// Seeds of path_calls: carried grants that check and that do not, a revoke
// before a grant carried again, from the driver or in the same frame, calls
// that break the rules, records out of order, raw bytes.
#include "InputLayouts.h"
#include "seeds/Seeds.h"

namespace binq::fuzz {

namespace {

struct Grant {
    uint8_t handle;
    uint8_t node;
    PathGrantKind kind;
};

// Builds the operations of one seed, in the order the target reads them.
class Script {
public:
    Script& driverGrant(uint8_t handle, uint8_t node) {
        mBytes.byte(kDriverGrant).byte(handle).byte(node);
        return *this;
    }
    Script& driverRevoke(uint8_t handle) {
        mBytes.byte(kDriverRevoke).byte(handle);
        return *this;
    }
    Script& call(std::initializer_list<uint8_t> revokes, std::initializer_list<Grant> grants, uint8_t target,
                 PathFrameShape shape = kInOrder, uint8_t oneway = 0, uint8_t objects = 0, uint8_t trailing = 0) {
        mBytes.byte(kBuiltCall).byte(shape).byte(static_cast<uint8_t>(revokes.size()));
        for (const uint8_t handle : revokes) mBytes.byte(handle).byte(0);
        mBytes.byte(static_cast<uint8_t>(grants.size()));
        for (const Grant& g : grants) {
            mBytes.byte(g.handle).byte(g.node).byte(g.kind);
            if (g.kind != kTagged) mBytes.byte(5);
        }
        if (shape == kRevokeAfterGrants) mBytes.byte(1).byte(1).byte(1);
        mBytes.byte(1).byte(7);  // the ticket
        if (shape == kGrantAfterTicket) mBytes.byte(1).byte(1);
        mBytes.byte(target).byte(oneway).byte(4).byte(objects).byte(trailing);
        return *this;
    }
    Script& raw(std::initializer_list<uint8_t> bytes) {
        mBytes.byte(kRawCall).byte(static_cast<uint8_t>((bytes.size() + 1) / 2));
        for (const uint8_t b : bytes) mBytes.byte(b);
        return *this;
    }
    const SeedBytes& bytes() const { return mBytes; }

private:
    SeedBytes mBytes;
};

}  // namespace

void addPathSeeds(SeedSet& seeds) {
    seeds.add("carried-grant", Script().call({}, {{3, 1, kTagged}}, 3).call({}, {}, 3).bytes());
    seeds.add("revoked-then-carried",
              Script().driverGrant(2, 0).driverRevoke(2).call({}, {{2, 0, kTagged}}, 2).bytes());
    seeds.add("revoked-in-front-of-its-grant", Script().driverGrant(4, 1).call({4}, {{4, 1, kTagged}}, 4).bytes());
    seeds.add("bad-tag-stops-the-rest",
              Script().call({}, {{1, 0, kTagged}, {2, 1, kBadTag}, {4, 2, kTagged}}, 1).call({}, {{5, 3, kAddressed}}, 5)
                  .call({}, {{6, 3, kReservedSet}}, 6).bytes());
    seeds.add("rule-breaking-calls",
              Script().call({}, {}, 0, kInOrder, 1).call({}, {}, 0, kInOrder, 0, 1).call({}, {}, 0, kInOrder, 0, 0, 1)
                  .bytes());
    seeds.add("records-out-of-order", Script().call({2}, {{1, 1, kTagged}}, 1, kRevokeAfterGrants)
                                          .call({}, {}, 1, kGrantAfterTicket).call({}, {}, 1, kNoTicket)
                                          .call({}, {}, 1, kTwoTickets).bytes());
    // A grant's command code, then a record cut short.
    seeds.add("raw-bytes", Script().driverGrant(1, 1).raw({0x0c, 0x00, 0x54, 0x43, 0x01, 0x00, 0x00}).bytes());
}

}  // namespace binq::fuzz
