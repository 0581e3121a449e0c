// Every text binq prints, in one place. Commands use these names and write
// no literals of their own; the texts are part of the tool's interface and
// must stay byte for byte as they are.
#pragma once

namespace binq::texts {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 10;
inline constexpr int kExitNoServiceManager = 20;

// Lines end with this one byte.
inline constexpr char kNewline[] = "\n";

// The usage text: written as one piece, with no newline after it.
inline constexpr char kUsage[] =
    "Usage: binq [-h|-?]\n"
    "       binq list\n"
    "       binq check SERVICE\n"
    "       binq call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

// Driver.
inline constexpr char kNoServiceManager[] = "binq: Unable to get default service manager!";
inline constexpr char kUnknownCommand[] = "binq: Unknown command ";
inline constexpr char kStdoutFailed[] = "binq: Unable to write to standard output";

// check.
inline constexpr char kNoServiceForCheck[] = "binq: No service specified for check";
inline constexpr char kServicePrefix[] = "Service ";
inline constexpr char kFound[] = ": found";
inline constexpr char kNotFound[] = ": not found";

// list.
inline constexpr char kFoundPrefix[] = "Found ";
inline constexpr char kServicesSuffix[] = " services:";
inline constexpr char kListSeparator[] = "\t";
inline constexpr char kInterfaceOpen[] = ": [";
inline constexpr char kInterfaceClose[] = "]";

// call.
inline constexpr char kNoServiceForCall[] = "binq: No service specified for call";
inline constexpr char kNoCodeForCall[] = "binq: No code specified for call";
inline constexpr char kServiceMissingPrefix[] = "binq: Service ";
inline constexpr char kServiceMissingSuffix[] = " does not exist";
inline constexpr char kResultPrefix[] = "Result: ";

// Call arguments, after kToolPrefix. The fixture host reads the same
// arguments for its scripted replies and puts its own name in front.
inline constexpr char kToolPrefix[] = "binq: ";
inline constexpr char kNoInteger[] = "no integer supplied for 'i32'";
inline constexpr char kNoString[] = "no string supplied for 's16'";
inline constexpr char kUnknownOption[] = "unknown option ";

}  // namespace binq::texts
