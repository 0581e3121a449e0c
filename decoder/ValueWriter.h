// Renders decoded values as text for people (plain) or for programs (JSON).
#pragma once

#include <string>
#include <vector>

#include "decoder/Value.h"

namespace binq {

enum class OutputFormat { kPlain, kJson };

// Plain: one line per value, the type word and then the value:
//   i32 42 | s16 "text" | s16 null | null | binder null | binder local 7 |
//   binder handle 3 | intent action="a" data=null type=null launchFlags=0 component=null
// JSON: one array, one element per line, each {"type":WORD,"value":...};
// strings are JSON strings or null, binder values {"kind":"handle","id":3}
// ({"kind":"null"} for null), intents an object of their five fields.
// Strings are quoted by appendQuoted in both. The text ends with a newline.
std::string formatValues(const std::vector<Value>& values, OutputFormat format);

}  // namespace binq
