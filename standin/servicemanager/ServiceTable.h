// The service manager's table of names, apart from the binder glue: which
// object each name gives, who registered it and who may look it up. Pure
// bookkeeping, so its rules (the name bound, who may take a name over, who
// may see it, how a listing is paged) can be checked on their own.
//
// Names are kept in ascending order of UTF-16 code units, the order the list
// gives them in. Objects are known by a key the caller chooses (the service
// manager uses the handle of the service's proxy).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/Status.h"
#include "platform/String16.h"
#include "wire/ServiceManagerCodes.h"

namespace binq {

class ServiceTable {
public:
    using ObjectKey = uint32_t;

    // How much one list page may hold: names, and bytes counted as the
    // reply writes them (the count and the more-flag included).
    struct PageLimits {
        int32_t names = servicemanager::kListPageNames;
        size_t bytes = servicemanager::kListPageBytes;
    };

    struct Page {
        std::vector<const String16*> names;  // valid until the table changes
        bool more = false;                    // names follow the last one
    };

    ServiceTable() = default;
    explicit ServiceTable(PageLimits limits) : mLimits(limits) {}

    // Whether name may be registered by euid: kTooLarge above the name bound,
    // kPermissionDenied when another non-root euid holds it, else kOk.
    [[nodiscard]] status_t checkAdd(const String16& name, uid_t euid) const;
    // Registers name (after checkAdd) for object, owned by euid and visible
    // to allowed (empty: anyone), replacing an entry euid may replace. The
    // key it replaced, if any, goes to *replaced.
    [[nodiscard]] status_t add(String16 name, ObjectKey object, uid_t euid, std::vector<uid_t> allowed,
                               std::optional<ObjectKey>* replaced);
    // The object name gives euid; nullopt when it is not registered or euid
    // is not among its allowed uids.
    std::optional<ObjectKey> lookup(const String16& name, uid_t euid) const;
    // The names after `after` (from the first when nullopt), as many as one
    // page holds; a page always holds at least one name when any follows.
    Page listPage(const std::optional<String16>& after) const;
    // Drops every name registered for object.
    void forget(ObjectKey object);
    // Whether any name gives object.
    bool refersTo(ObjectKey object) const;

    size_t size() const { return mEntries.size(); }

private:
    struct Entry {
        ObjectKey object;
        uid_t ownerEuid;
        std::vector<uid_t> allowedUids;  // empty: anyone
    };

    PageLimits mLimits;
    std::map<String16, Entry> mEntries;
};

// The bytes a name takes in a list page: its length, its units, a
// terminator and padding to 4 bytes.
size_t listedNameBytes(const String16& name);

}  // namespace binq
