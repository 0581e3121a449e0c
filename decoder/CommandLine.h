// The command line of binq-decode: options, then the signature words.
#pragma once

#include <string>
#include <vector>

#include "decoder/Value.h"
#include "decoder/ValueWriter.h"

namespace binq {

struct DecodeOptions {
    OutputFormat format = OutputFormat::kPlain;
    bool help = false;
    std::vector<ValueType> signature;  // may be empty: the reply must then be empty
};

// Reads argv[1..argc). Options (--json, -h, --help) may come anywhere before
// a "--"; every other word is a type. -h or --help stops the reading with
// help set. Returns false with the fault (without prefix) in *error for an
// unknown option or type word.
[[nodiscard]] bool parseCommandLine(int argc, const char* const argv[], DecodeOptions* out, std::string* error);

}  // namespace binq
