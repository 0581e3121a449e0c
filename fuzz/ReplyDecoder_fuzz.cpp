// reply_decoder: binq-decode's reading of a dump (DumpParser), its decoding
// by a signature (ReplyDecoder) and the rendering of the values
// (ValueWriter), on fuzzer text.
//
// Input: a signature length byte, one byte per type word, a byte choosing
// plain or JSON output, then the dump text.
//
// Invariants: every refusal says why. A dump that parses, printed again by
// Parcel::print from its bytes and objects, parses to the same bytes,
// objects and status, and is the very text that was read when that text was
// canonical (objects in order, no "Result: ", the status's own name). A
// decoded reply has one value per type word, of that type; plain output is
// one line per value starting with its type word, valid UTF-8 with no
// control characters; JSON output is well formed, an array of one element
// per value.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/DumpParser.h"
#include "decoder/ReplyDecoder.h"
#include "decoder/ValueWriter.h"
#include "platform/Parcel.h"
#include "platform/TextOutput.h"
#include "support/CapturedText.h"
#include "support/Check.h"
#include "support/FuzzInput.h"
#include "support/JsonCheck.h"

namespace binq::fuzz {
namespace {

std::string printed(const ParcelDump& dump, std::vector<ObjectLine>* objects) {
    *objects = dump.objects;
    std::sort(objects->begin(), objects->end(),
              [](const ObjectLine& a, const ObjectLine& b) { return a.offset < b.offset; });
    std::vector<uint32_t> offsets;
    for (const ObjectLine& object : *objects) offsets.push_back(object.offset);
    Parcel parcel;
    parcel.adoptReceived(dump.data, std::move(offsets), {}, nullptr);
    if (dump.status) parcel.setErrorStatus(dump.status->code);
    static CapturedText captured;
    {
        TextOutput out(captured.fd());
        parcel.print(out, 0);
    }
    return captured.take();
}

bool sameObjects(const std::vector<ObjectLine>& a, const std::vector<ObjectLine>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ObjectLine& x, const ObjectLine& y) {
        return x.offset == y.offset && x.ref.kind == y.ref.kind && x.ref.id == y.ref.id;
    });
}

void checkReprint(std::string_view text, const ParcelDump& dump) {
    std::vector<ObjectLine> objects;
    const std::string again = printed(dump, &objects);
    ParcelDump reread;
    std::string error;
    FUZZ_CHECK(parseDump(again, &reread, &error));
    FUZZ_CHECK(reread.data == dump.data && sameObjects(reread.objects, objects));
    FUZZ_CHECK(reread.status.has_value() == dump.status.has_value());
    if (dump.status) FUZZ_CHECK(reread.status->code == dump.status->code);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const bool canonical = text.substr(0, 8) != "Result: " && sameObjects(dump.objects, objects) &&
                           (!dump.status || dump.status->name == statusName(dump.status->code));
    if (canonical) FUZZ_CHECK(again == text);
}

void checkPlain(const std::string& out, const std::vector<Value>& values) {
    FUZZ_CHECK(isValidUtf8(out));
    size_t start = 0;
    for (const Value& value : values) {
        const size_t end = out.find('\n', start);
        FUZZ_CHECK(end != std::string::npos);
        const std::string_view line(out.data() + start, end - start);
        const std::string_view word = valueTypeWord(value.type);
        FUZZ_CHECK(line.substr(0, word.size()) == word && (line.size() == word.size() || line[word.size()] == ' '));
        FUZZ_CHECK(std::none_of(line.begin(), line.end(), [](char c) { return static_cast<uint8_t>(c) < 0x20; }));
        start = end + 1;
    }
    FUZZ_CHECK(start == out.size());
}

void checkDecoded(const ParcelDump& dump, const std::vector<ValueType>& signature, OutputFormat format) {
    std::vector<Value> values;
    std::string error;
    if (!decodeReply(dump, signature, &values, &error)) {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        return;
    }
    FUZZ_CHECK(values.size() == signature.size());
    for (size_t i = 0; i < values.size(); ++i) FUZZ_CHECK(values[i].type == signature[i]);
    const std::string out = formatValues(values, format);
    if (format == OutputFormat::kPlain) {
        checkPlain(out, values);
        return;
    }
    size_t elements = 0;
    FUZZ_CHECK(!out.empty() && out.back() == '\n' && isWellFormedJson(out, &elements));
    FUZZ_CHECK(elements == values.size());
}

int fuzzOne(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    std::vector<ValueType> signature(in.byte() % 8);
    for (ValueType& type : signature) type = static_cast<ValueType>(in.byte() % 5);
    const OutputFormat format = (in.byte() & 1) ? OutputFormat::kJson : OutputFormat::kPlain;
    const std::span<const uint8_t> rest = in.rest();
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    ParcelDump dump;
    std::string error;
    if (!parseDump(text, &dump, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    checkReprint(text, dump);
    checkDecoded(dump, signature, format);
    return 0;
}

}  // namespace
}  // namespace binq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return binq::fuzz::fuzzOne(data, size); }
