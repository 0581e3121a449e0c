// Every text binq-decode prints and its exit statuses, in one place; main
// uses these names and writes no literals of its own.
#pragma once

namespace binq::decode_texts {

// Exit statuses.
inline constexpr int kExitDecoded = 0;     // every value decoded, no byte left over
inline constexpr int kExitMismatch = 1;    // the reply does not fit the signature
inline constexpr int kExitUsage = 2;       // bad command line
inline constexpr int kExitBadInput = 3;    // input unreadable, too large or not a dump; output unwritable
inline constexpr int kExitCallFailed = 4;  // the dump is of a failed call

// The usage text, written to standard output for -h and --help.
inline constexpr char kUsage[] =
    "Usage: binq-decode [--json] TYPE...\n"
    "       binq-decode -h|--help\n"
    "Reads the output of binq call on standard input and prints the reply\n"
    "parcel as the values TYPE... in order; they must use up every byte.\n"
    "Types:\n"
    "   i32:    an int32\n"
    "   s16:    a UTF-16 string, or null for an absent one\n"
    "   null:   a null object reference\n"
    "   binder: any object reference: null, local ID or handle H\n"
    "   intent: an intent record\n"
    "Options:\n"
    "   --json:     print one JSON array instead of one line per value\n"
    "   -h, --help: print this text\n"
    "Exit status: 0 decoded, 1 the reply does not fit the types, 2 usage error,\n"
    "3 unreadable or malformed input, 4 the call failed.\n";

// Every diagnostic is one line on standard error with this prefix.
inline constexpr char kPrefix[] = "binq-decode: ";
inline constexpr char kUnknownOption[] = "unknown option ";
inline constexpr char kUnknownType[] = "unknown type ";
inline constexpr char kSeeHelp[] = " (see binq-decode --help)";
inline constexpr char kNotADump[] = "not a parcel dump: ";
inline constexpr char kCallFailed[] = "the call failed: status ";
inline constexpr char kWriteFailed[] = "cannot write to standard output";

}  // namespace binq::decode_texts
