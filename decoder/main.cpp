// binq-decode: reads what `binq call` printed and shows the reply parcel as
// the typed values named on the command line.
#include <unistd.h>

#include <string>
#include <vector>

#include "decoder/CommandLine.h"
#include "decoder/DecodeTexts.h"
#include "decoder/DumpParser.h"
#include "decoder/ReplyDecoder.h"
#include "decoder/StandardStreams.h"
#include "decoder/ValueWriter.h"

namespace binq {

namespace {

namespace texts = decode_texts;

int report(int status, const std::string& message) {
    (void)writeAll(STDERR_FILENO, texts::kPrefix + message + "\n");
    return status;
}

int writeResult(const std::string& text) {
    return writeAll(STDOUT_FILENO, text) ? texts::kExitDecoded : report(texts::kExitBadInput, texts::kWriteFailed);
}

int run(int argc, const char* const argv[]) {
    DecodeOptions options;
    std::string error;
    if (!parseCommandLine(argc, argv, &options, &error)) return report(texts::kExitUsage, error + texts::kSeeHelp);
    if (options.help) return writeResult(texts::kUsage);

    std::string input;
    if (!readAll(STDIN_FILENO, kMaxInputBytes, &input, &error)) return report(texts::kExitBadInput, error);
    ParcelDump dump;
    if (!parseDump(input, &dump, &error)) return report(texts::kExitBadInput, texts::kNotADump + error);
    // A failed call's reply holds nothing the signature could describe.
    if (dump.status)
        return report(texts::kExitCallFailed,
                      texts::kCallFailed + std::to_string(dump.status->code) + " " + dump.status->name);
    std::vector<Value> values;
    if (!decodeReply(dump, options.signature, &values, &error)) return report(texts::kExitMismatch, error);
    return writeResult(formatValues(values, options.format));
}

}  // namespace

}  // namespace binq

int main(int argc, char* argv[]) { return binq::run(argc, argv); }
