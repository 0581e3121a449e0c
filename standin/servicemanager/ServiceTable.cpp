/*
 * Keeps the name table's rules over a std::map keyed by name, so names stay in ascending UTF-16
 * order and a listing can resume from its last name with upper_bound. add runs the same check as
 * checkAdd before writing, so a caller that skipped checkAdd still cannot take another owner's
 * name. lookup filters each hit by the entry's allowed uids. forget and refersTo scan every entry
 * by object key, because one object may be registered under several names.
 */
#include "servicemanager/ServiceTable.h"

#include <algorithm>
#include <utility>

namespace binq {

size_t listedNameBytes(const String16& name) {
    // Worked example: for "abc" the units and terminator take (3+1)*2 = 8 bytes, already a
    // multiple of 4, so the name costs 4 + 8 = 12; for "ab" they take 6, rounded up to 8, so it
    // also costs 12.
    return sizeof(int32_t) + ((name.size() + 1) * sizeof(char16_t) + 3) / 4 * 4;
}

status_t ServiceTable::checkAdd(const String16& name, uid_t euid) const {
    // A name of exactly kMaxNameLength units is accepted; only longer names are refused.
    if (name.size() > servicemanager::kMaxNameLength) return kTooLarge;
    const auto found = mEntries.find(name);
    // Entries of dead processes are already gone, so any entry here is live:
    // only its owner, or root, may point the name elsewhere.
    if (found != mEntries.end() && euid != 0 && euid != found->second.ownerEuid) return kPermissionDenied;
    return kOk;
}

status_t ServiceTable::add(String16 name, ObjectKey object, uid_t euid, std::vector<uid_t> allowed,
                           std::optional<ObjectKey>* replaced) {
    *replaced = std::nullopt;
    const status_t status = checkAdd(name, euid);
    if (status != kOk) return status;
    const auto found = mEntries.find(name);
    // The old key is read before insert_or_assign overwrites it. Registering the same object again
    // under its own name still reports that key as replaced.
    if (found != mEntries.end()) *replaced = found->second.object;
    // The entry is rebuilt whole, so the registering euid becomes the owner: a name root takes
    // over is root's from then on, and its allowed list is replaced too.
    mEntries.insert_or_assign(std::move(name), Entry{object, euid, std::move(allowed)});
    return kOk;
}

std::optional<ServiceTable::ObjectKey> ServiceTable::lookup(const String16& name, uid_t euid) const {
    const auto found = mEntries.find(name);
    if (found == mEntries.end()) return std::nullopt;
    const auto& allowed = found->second.allowedUids;
    // An empty list lets every euid through; otherwise an euid not on the list gets the same
    // nullopt as for an unregistered name.
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), euid) == allowed.end()) return std::nullopt;
    return found->second.object;
}

ServiceTable::Page ServiceTable::listPage(const std::optional<String16>& after) const {
    // upper_bound starts strictly after `after`, so a page does not repeat the previous page's
    // last name, and the listing still resumes if that name has since been removed.
    auto it = after ? mEntries.upper_bound(*after) : mEntries.begin();
    Page page;
    // The count and the more-flag frame the names.
    size_t pageBytes = 2 * sizeof(int32_t);
    for (; it != mEntries.end() && static_cast<int32_t>(page.names.size()) < mLimits.names; ++it) {
        const size_t bytes = listedNameBytes(it->first);
        // The first name is taken whatever its size, so every page makes progress; each later name
        // must keep the page within mLimits.bytes.
        if (!page.names.empty() && pageBytes + bytes > mLimits.bytes) break;
        page.names.push_back(&it->first);
        pageBytes += bytes;
    }
    // more is true when either limit stopped the loop before the end; it stays false when the name
    // limit is met exactly at the last entry.
    page.more = it != mEntries.end();
    return page;
}

void ServiceTable::forget(ObjectKey object) {
    std::erase_if(mEntries, [object](const auto& entry) { return entry.second.object == object; });
}

bool ServiceTable::refersTo(ObjectKey object) const {
    return std::any_of(mEntries.begin(), mEntries.end(),
                       [object](const auto& entry) { return entry.second.object == object; });
}

}  // namespace binq
