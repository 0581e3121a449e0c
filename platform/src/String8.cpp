/*
 * Converts UTF-16 to UTF-8, with lone surrogates becoming U+FFFD, and appends NUL-terminated C
 * strings.
 */
#include "platform/String8.h"

#include <cstring>

#include "platform/String16.h"
#include "platform/Unicode.h"

namespace binq {

String8::String8(const String16& text) : mBytes(utf16ToUtf8(text.units())) {}

void String8::append(const char* text) { mBytes.append(text, std::strlen(text)); }

}  // namespace binq
