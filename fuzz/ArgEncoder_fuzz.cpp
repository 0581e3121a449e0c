// arg_encoder: binq call's argument encoder on a fuzzer-made argument list,
// and the lenient integer reading it uses for i32 and launchFlags.
//
// Input: a byte choosing where optind starts, then the arguments, separated
// by NUL bytes.
//
// Invariants: the encoder only appends (the interface token already in the
// parcel is left as it was, objects are listed only after it); optind ends
// between its start and argc, at argc on success; the encoder returns false
// exactly when it wrote a message, and the message is the one for the
// argument it stopped at. parseLenientInt32 agrees, for every argument, with strtoll clamped
// to the int32 range.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "call/ArgEncoder.h"
#include "call/LenientInt.h"
#include "cli/Texts.h"
#include "support/CapturedText.h"
#include "support/Check.h"

namespace binq::fuzz {
namespace {

// What atoi would give if it clamped instead of overflowing: strtoll reads
// the same white space, sign and digits, and saturates at the long long
// range, which lies outside the int32 range.
int32_t referenceClamp(const char* text) {
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

std::vector<std::string> splitArguments(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"binq"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(std::move(current));
    return args;
}

void checkEncoding(std::vector<std::string>& args, int start) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    Parcel data;
    FUZZ_CHECK(data.writeInterfaceToken(String16("fuzz.IToken")) == kOk);
    const std::vector<uint8_t> token(data.data(), data.data() + data.dataSize());

    static CapturedText messages;
    bool encoded;
    {
        const StderrCapture capture(messages);
        optind = start;
        encoded = encodeCallArguments(argc, argv.data(), data);
    }
    const std::string message = messages.take();
    FUZZ_CHECK(optind >= start && optind <= argc);
    FUZZ_CHECK(!encoded || optind == argc);
    FUZZ_CHECK(encoded == message.empty());
    if (!encoded) {
        // The message names the argument that stopped the encoder: a type
        // word left without its value, or a word that is no type.
        const std::string last = args[static_cast<size_t>(optind) - 1];
        const bool missingValue = optind == argc && (last == "i32" || last == "s16");
        if (missingValue) {
            FUZZ_CHECK(message == texts::kToolPrefix + std::string(last == "i32" ? texts::kNoInteger : texts::kNoString) + "\n");
        } else {
            FUZZ_CHECK(message == texts::kToolPrefix + std::string(texts::kUnknownOption) + last + "\n");
        }
    }
    FUZZ_CHECK(data.dataSize() >= token.size() && data.dataSize() % 4 == 0);
    FUZZ_CHECK(std::memcmp(data.data(), token.data(), token.size()) == 0);
    for (const uint32_t offset : data.objectOffsets()) FUZZ_CHECK(offset >= token.size());
}

}  // namespace
}  // namespace binq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace binq::fuzz;
    if (size == 0) return 0;
    std::vector<std::string> args = splitArguments(data + 1, size - 1);
    for (const std::string& arg : args) FUZZ_CHECK(binq::parseLenientInt32(arg.c_str()) == referenceClamp(arg.c_str()));
    checkEncoding(args, 1 + data[0] % static_cast<int>(args.size()));
    return 0;
}
