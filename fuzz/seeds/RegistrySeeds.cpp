// Seeds of service_registry: page limits, then registrations, lookups,
// listings and deaths.
#include "InputLayouts.h"
#include "seeds/Seeds.h"

namespace binq::fuzz {

namespace {

// Uid choices, as the target maps them.
enum Uid : uint8_t { kRoot, kManager, kOther, kThird };

// Builds the operations of one seed.
class Script {
public:
    // limitNames 0 keeps the real page limits.
    explicit Script(uint8_t limitNames, uint8_t limitBytes = 0) {
        // The target turns a nonzero first byte n into n % 5 + 1 names and 8 + 16 * b bytes a
        // page, reading b only then; Script(1, 0) gives 2 names and 8 bytes.
        mBytes.byte(limitNames);
        if (limitNames != 0) mBytes.byte(limitBytes);
    }
    Script& add(const std::u16string& name, uint8_t object, Uid owner, std::initializer_list<Uid> allowed = {}) {
        mBytes.byte(kAddName);
        nameOf(name);
        mBytes.byte(object).byte(owner).byte(static_cast<uint8_t>(allowed.size()));
        for (const Uid uid : allowed) mBytes.byte(uid);
        return *this;
    }
    // A name just either side of the bound: 1020 + extra units.
    Script& addLong(uint8_t extra, uint8_t object, Uid owner) {
        // Kind 250 takes the target's long-name path, 250 % 4 choosing 'c'; extra % 10 is added to
        // kMaxNameLength - 4, and an empty allowed list follows the object and owner.
        mBytes.byte(kAddName).byte(250).byte(extra).byte(object).byte(owner).byte(0);
        return *this;
    }
    Script& lookup(const std::u16string& name, Uid uid) {
        mBytes.byte(kLookupName);
        nameOf(name);
        mBytes.byte(uid);
        return *this;
    }
    Script& list() {
        // A clear low bit in the next byte lists from the start; listAfter sets it and sends a
        // name.
        mBytes.byte(kListAll).byte(0);
        return *this;
    }
    Script& listAfter(const std::u16string& name) {
        mBytes.byte(kListAll).byte(1);
        nameOf(name);
        return *this;
    }
    Script& forget(uint8_t object) {
        // The target makes a key of byte % 8 + 1, here as in add, so forget(1) drops names added
        // with object 1, whose key is 2.
        mBytes.byte(kForgetObject).byte(object);
        return *this;
    }
    const SeedBytes& bytes() const { return mBytes; }

private:
    // A fresh name of up to 5 units: kinds 66 to 71 give lengths 0 to 5.
    void nameOf(const std::u16string& name) {
        // 66 % 6 = 0 up to 71 % 6 = 5 give the unit count, and these kinds lie between the
        // target's registered-name and long-name ranges.
        mBytes.byte(static_cast<uint8_t>(66 + name.size()));
        for (const char16_t unit : name) mBytes.value(unit);
    }
    SeedBytes mBytes;
};

}  // namespace

void addRegistrySeeds(SeedSet& seeds) {
    seeds.add("register-lookup", Script(0).add(u"echo", 1, kManager).lookup(u"echo", kOther).list().bytes());
    seeds.add("restricted", Script(0).add(u"priv", 2, kOther, {kThird}).lookup(u"priv", kOther)
                                .lookup(u"priv", kThird).lookup(u"priv", kRoot).bytes());
    seeds.add("takeover-refused", Script(0).add(u"svc", 1, kOther).add(u"svc", 2, kThird).lookup(u"svc", kOther)
                                      .bytes());
    // forget(1) hits key 2, which no name holds once object 2 has replaced it, so svc stays.
    seeds.add("takeover-by-owner", Script(0).add(u"svc", 1, kOther).add(u"svc", 2, kOther).forget(1).list().bytes());
    // Once root takes svc its owner is uid 0, so the last add by kOther is refused.
    seeds.add("takeover-by-root", Script(0).add(u"svc", 1, kOther).add(u"svc", 3, kRoot).add(u"svc", 4, kOther)
                                      .bytes());
    // Lengths 1024, 1025 and 1029 units: only the first fits, for root as for anyone.
    seeds.add("name-bound", Script(0).addLong(4, 1, kManager).addLong(5, 2, kManager).addLong(9, 3, kRoot).list()
                                .bytes());
    seeds.add("empty-name", Script(0).add(u"", 1, kManager).lookup(u"", kOther).list().bytes());
    seeds.add("odd-units", Script(1, 0).add(u"\xD800", 1, kManager).add(u"\xDFFF\xD800", 2, kManager)
                               .add(std::u16string(u"a\0b", 3), 3, kManager).add(u"\xFFFF", 4, kManager).list()
                               .bytes());
    Script paged(1, 0);
    for (char16_t c = u'a'; c < u'k'; ++c) paged.add(std::u16string(3, c), static_cast<uint8_t>(c % 8), kManager);
    // Ten names at 2 names and 8 bytes a page run over many pages; listing after "zz" starts past
    // every name.
    seeds.add("one-per-page", paged.list().listAfter(u"ccc").listAfter(u"zz").listAfter(u"").bytes());
    // 5 % 5 + 1 = 1 name and 8 + 16 = 24 bytes a page.
    Script bytesCap(5, 1);
    for (char16_t c = u'a'; c < u'h'; ++c) bytesCap.add(std::u16string(static_cast<size_t>(c - u'a'), c), 1, kManager);
    seeds.add("byte-capped-pages", bytesCap.list().forget(1).list().bytes());
    // 4 names and 2088 bytes a page, for runs of 'c' of 1024, 1023 and 1022 units and one short
    // name.
    seeds.add("long-names-paged", Script(3, 130).addLong(4, 1, kManager).addLong(3, 2, kManager)
                                      .addLong(2, 3, kManager).add(u"z", 4, kManager).list().bytes());
    // 3 names and 56 bytes a page; forget(1) drops a and b, leaving c.
    seeds.add("death", Script(2, 3).add(u"a", 1, kManager).add(u"b", 1, kManager).add(u"c", 2, kOther).forget(1)
                           .lookup(u"a", kRoot).list().bytes());
    // The allowed list binds root as well, since the target's lookup makes no exception for uid 0.
    seeds.add("root-restricted-too", Script(0).add(u"x", 1, kRoot, {kOther}).lookup(u"x", kRoot).bytes());
    seeds.add("allowed-many", Script(0).add(u"m", 1, kManager, {kOther, kThird}).lookup(u"m", kThird)
                                  .lookup(u"m", kManager).bytes());
    // Re-adding with no allowed uids lifts the restriction, since an empty list admits every uid.
    seeds.add("restriction-replaced", Script(0).add(u"r", 1, kOther, {kThird}).add(u"r", 1, kOther)
                                          .lookup(u"r", kManager).bytes());
    // k gets key 3 and forget(3) hits key 4, so k stays listed.
    seeds.add("forget-unknown", Script(0).forget(5).add(u"k", 2, kRoot).forget(3).list().bytes());
    seeds.add("same-object-many-names", Script(1, 0).add(u"n1", 6, kOther).add(u"n2", 6, kOther)
                                            .add(u"n3", 6, kThird).forget(6).list().bytes());
    seeds.add("list-empty", Script(0).list().listAfter(u"a").bytes());
    seeds.add("after-between", Script(2, 0).add(u"b", 1, kRoot).add(u"d", 1, kRoot).add(u"f", 1, kRoot)
                                   .listAfter(u"c").listAfter(u"f").listAfter(u"\xFFFF").bytes());
    seeds.add("prefix-order", Script(1, 2).add(u"ab", 1, kRoot).add(u"a", 2, kRoot)
                                  .add(std::u16string(u"a\0", 2), 3, kRoot).add(u"b", 4, kRoot).list()
                                  .listAfter(u"a").bytes());
    seeds.add("bound-takeover", Script(0).addLong(4, 1, kOther).addLong(4, 2, kThird).addLong(4, 3, kOther)
                                    .list().bytes());
}

}  // namespace binq::fuzz
