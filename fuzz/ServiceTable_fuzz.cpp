// service_registry: the service manager's table of names under
// fuzzer-chosen registrations, lookups, listings and deaths, with small
// page limits so that listings run over many pages.
//
// Input: a byte for the names a page holds and one for its bytes, then
// operations: add (name, object, owner, allowed uids), lookup (name, uid),
// a whole listing from a chosen name on, and forgetting an object. Names are
// short runs of arbitrary UTF-16 units (lone surrogates and zeros
// included), names already registered, or names just either side of the
// length bound.
//
// Invariants: an add succeeds exactly when the name is within the bound and
// is free, or is held by the same euid, or the caller is root, and a failed
// add changes nothing; a lookup gives the object only to an allowed uid; a
// paged listing gives every name after the start exactly once, in strictly
// ascending order, each page within its limits when written as the reply
// writes it; forgetting an object drops every name that gave it.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "InputLayouts.h"
#include "platform/Parcel.h"
#include "servicemanager/ServiceTable.h"
#include "support/Check.h"
#include "support/FuzzInput.h"

namespace binq::fuzz {
namespace {

using servicemanager::kMaxNameLength;

struct Registered {
    ServiceTable::ObjectKey object;
    uid_t owner;
    std::vector<uid_t> allowed;
};
using Model = std::map<String16, Registered>;

uid_t someUid(FuzzInput& in) {
    static constexpr uid_t kUids[] = {0, 1000, 1001, 2000};
    return kUids[in.byte() % 4];
}

String16 someName(FuzzInput& in, const Model& model) {
    const uint8_t kind = in.byte();
    if (kind < 64 && !model.empty()) {
        auto it = model.begin();
        std::advance(it, kind % model.size());
        return it->first;
    }
    if (kind >= 250) {
        // Around the bound: 1020 to 1029 units.
        return String16(std::u16string(kMaxNameLength - 4 + in.byte() % 10, static_cast<char16_t>(u'a' + kind % 4)));
    }
    std::u16string units(kind % 6, u'\0');
    for (char16_t& unit : units) unit = in.value<char16_t>();
    return String16(std::move(units));
}

void add(FuzzInput& in, ServiceTable& table, Model& model) {
    String16 name = someName(in, model);
    const ServiceTable::ObjectKey object = in.byte() % 8 + 1;
    const uid_t euid = someUid(in);
    std::vector<uid_t> allowed(in.byte() % 3);
    for (uid_t& uid : allowed) uid = someUid(in);
    const auto held = model.find(name);
    status_t expected = kOk;
    if (name.size() > kMaxNameLength) expected = kTooLarge;
    else if (held != model.end() && euid != 0 && euid != held->second.owner) expected = kPermissionDenied;
    FUZZ_CHECK(table.checkAdd(name, euid) == expected);
    std::optional<ServiceTable::ObjectKey> replaced = 12345;
    FUZZ_CHECK(table.add(name, object, euid, allowed, &replaced) == expected);
    if (expected != kOk) {
        FUZZ_CHECK(!replaced);
        return;
    }
    FUZZ_CHECK(replaced == (held == model.end() ? std::nullopt : std::optional(held->second.object)));
    model.insert_or_assign(std::move(name), Registered{object, euid, std::move(allowed)});
}

void lookup(FuzzInput& in, const ServiceTable& table, const Model& model) {
    const String16 name = someName(in, model);
    const uid_t euid = someUid(in);
    const auto held = model.find(name);
    std::optional<ServiceTable::ObjectKey> expected;
    if (held != model.end()) {
        const auto& allowed = held->second.allowed;
        if (allowed.empty() || std::find(allowed.begin(), allowed.end(), euid) != allowed.end())
            expected = held->second.object;
    }
    FUZZ_CHECK(table.lookup(name, euid) == expected);
}

// The page as the service manager writes it into its reply.
size_t writtenBytes(const ServiceTable::Page& page) {
    Parcel reply;
    FUZZ_CHECK(reply.writeInt32(static_cast<int32_t>(page.names.size())) == kOk);
    for (const String16* name : page.names) FUZZ_CHECK(reply.writeString16(*name) == kOk);
    FUZZ_CHECK(reply.writeInt32(page.more ? 1 : 0) == kOk);
    return reply.dataSize();
}

void listAll(FuzzInput& in, const ServiceTable& table, const Model& model, const ServiceTable::PageLimits& limits) {
    std::optional<String16> after;
    if (in.byte() & 1) after = someName(in, model);
    auto expected = after ? model.upper_bound(*after) : model.begin();
    for (size_t pages = 0;; ++pages) {
        FUZZ_CHECK(pages <= model.size());  // every page moves on
        const ServiceTable::Page page = table.listPage(after);
        FUZZ_CHECK(static_cast<int32_t>(page.names.size()) <= limits.names);
        FUZZ_CHECK(page.names.size() == 1 || writtenBytes(page) <= limits.bytes);
        for (const String16* name : page.names) {
            FUZZ_CHECK(expected != model.end() && *name == expected->first && name->size() <= kMaxNameLength);
            ++expected;
        }
        FUZZ_CHECK(page.more == (expected != model.end()));
        if (!page.more) return;
        FUZZ_CHECK(!page.names.empty());
        after = *page.names.back();
    }
}

void forget(FuzzInput& in, ServiceTable& table, Model& model) {
    const ServiceTable::ObjectKey object = in.byte() % 8 + 1;
    table.forget(object);
    std::erase_if(model, [object](const auto& entry) { return entry.second.object == object; });
    FUZZ_CHECK(!table.refersTo(object));
}

int fuzzOne(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // Small limits make long listings out of a few names; 0 keeps the real ones.
    ServiceTable::PageLimits limits;
    if (const uint8_t names = in.byte(); names != 0) {
        limits.names = names % 5 + 1;
        limits.bytes = 8 + size_t{in.byte()} * 16;
    }
    ServiceTable table(limits);
    Model model;
    while (!in.atEnd()) {
        switch (in.byte() % kRegistryOpCount) {
        case kAddName: add(in, table, model); break;
        case kLookupName: lookup(in, table, model); break;
        case kListAll: listAll(in, table, model, limits); break;
        case kForgetObject: forget(in, table, model); break;
        }
        FUZZ_CHECK(table.size() == model.size());
    }
    return 0;
}

}  // namespace
}  // namespace binq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return binq::fuzz::fuzzOne(data, size); }
