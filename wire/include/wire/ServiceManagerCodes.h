// Transaction codes and layouts the service manager answers on handle 0.
#pragma once

#include <cstdint>

namespace binq::servicemanager {

inline constexpr char kInterfaceName[] = "binq.os.IServiceManager";

enum Code : uint32_t {
    // data: name (String16). reply: object or null.
    kLookup = 1,
    // data: name, object, i32 n, n x i32 uid. reply: i32 status.
    kAdd = 2,
    // data: i32 hasAfter, then the last name already received when hasAfter
    // is 1. reply: i32 n, n x String16 names in order, i32 more (0 or 1).
    kList = 3,
};

// The longest name the service manager registers, in UTF-16 code units; a
// longer one is refused with kTooLarge. With it, every name fits a page.
inline constexpr size_t kMaxNameLength = 1024;

// A list page holds at most kListPageNames names and kListPageBytes bytes,
// counted as they are written, so every reply stays far below the driver's
// cap whatever others have registered.
inline constexpr int32_t kListPageNames = 4096;
inline constexpr uint32_t kListPageBytes = 256 * 1024;

}  // namespace binq::servicemanager
