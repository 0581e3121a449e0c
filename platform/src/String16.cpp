/*
 * Builds a String16 from NUL-terminated UTF-8, replacing ill-formed sequences with U+FFFD.
 */
#include "platform/String16.h"

#include <cstring>

#include "platform/Unicode.h"

namespace binq {

String16::String16(const char* utf8) : mUnits(utf8ToUtf16(std::string_view(utf8, std::strlen(utf8)))) {}

}  // namespace binq
