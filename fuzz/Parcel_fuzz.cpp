// parcel_reader: received bytes and a list of object offsets adopted into a
// Parcel, then read by a fuzzer-chosen sequence of reads and position moves,
// and finally printed.
//
// Input: u16 data size, the data, u8 offset count (at most 7), u16 offsets,
// then one byte per operation (an int32, either string read, the interface
// token, a reference, a new position, a failure status for print).
//
// Invariants: every read succeeds exactly when the parcel's layout rules say
// it should; a success returns what the bytes hold and moves the position
// past the item, never beyond dataSize(); a failure leaves the position and
// the output untouched. The rendering has the documented header, one row
// per 16 bytes laid out to the character column, one line per object, and
// no final newline.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "InputLayouts.h"
#include "ParcelOracle.h"
#include "platform/LocalBinder.h"
#include "platform/Parcel.h"
#include "support/Check.h"
#include "support/FuzzInput.h"

namespace binq::fuzz {
namespace {

void checkInt32(const Parcel& parcel) {
    const size_t start = parcel.dataPosition();
    int32_t value = 0x5EED5EED;
    const bool ok = parcel.readInt32(&value) == kOk;
    const std::optional<int32_t> expected = expectedInt32(parcel, start);
    FUZZ_CHECK(ok == expected.has_value());
    if (!ok) {
        FUZZ_CHECK(value == 0x5EED5EED && parcel.dataPosition() == start);
        return;
    }
    FUZZ_CHECK(value == *expected && parcel.dataPosition() == start + 4);
}

// Both string reads, from the same position: the plain form gives what the
// checked form read, or the empty string, and moves the position alike.
void checkString16(const Parcel& parcel, bool plainForm) {
    const size_t start = parcel.dataPosition();
    const ExpectedString expected = expectedString16(parcel, start);
    std::optional<String16> text = String16(u"sentinel");
    const bool ok = parcel.readString16(&text) == kOk;
    FUZZ_CHECK(ok == expected.ok);
    FUZZ_CHECK(parcel.dataPosition() == (ok ? expected.end : start));
    FUZZ_CHECK(parcel.dataPosition() <= parcel.dataSize() || !ok);
    if (ok) FUZZ_CHECK(text == expected.text);
    else FUZZ_CHECK(text == String16(u"sentinel"));
    if (!plainForm) return;
    const size_t after = parcel.dataPosition();
    parcel.setDataPosition(start);
    const String16 plain = parcel.readString16();
    FUZZ_CHECK(plain == (ok && text ? *text : String16()));
    FUZZ_CHECK(parcel.dataPosition() == after);
}

void checkToken(const Parcel& parcel) {
    const size_t start = parcel.dataPosition();
    const ExpectedString expected = expectedString16(parcel, start);
    String16 token(u"sentinel");
    const bool ok = parcel.readInterfaceToken(&token) == kOk;
    // An absent string is no token.
    FUZZ_CHECK(ok == (expected.ok && expected.text.has_value()));
    if (!ok) {
        FUZZ_CHECK(token == String16(u"sentinel") && parcel.dataPosition() == start);
        return;
    }
    FUZZ_CHECK(token == *expected.text && parcel.dataPosition() == expected.end);
}

void checkBinder(const Parcel& parcel, const sp<IBinder>& sentinel) {
    const size_t start = parcel.dataPosition();
    sp<IBinder> out = sentinel;
    const bool ok = parcel.readStrongBinder(&out) == kOk;
    // No record resolved to a reference, so only listed null records read.
    FUZZ_CHECK(ok == isListedNullRecord(parcel, start));
    if (!ok) {
        FUZZ_CHECK(out == sentinel && parcel.dataPosition() == start);
        return;
    }
    FUZZ_CHECK(out == nullptr && parcel.dataPosition() == std::min(parcel.dataSize(), start + 24));
}

void adopt(FuzzInput& in, Parcel* parcel) {
    const std::span<const uint8_t> data = in.bytes(in.value<uint16_t>() % 4096);
    std::vector<uint32_t> offsets(in.byte() % 8);
    for (uint32_t& offset : offsets) offset = in.value<uint16_t>() % (data.size() + 32);
    std::sort(offsets.begin(), offsets.end());  // adoptReceived wants them ascending
    parcel->adoptReceived(std::vector<uint8_t>(data.begin(), data.end()), std::move(offsets), {}, nullptr);
}

}  // namespace
}  // namespace binq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace binq;
    using namespace binq::fuzz;
    static const sp<IBinder> sentinel = makeStrong<LocalBinder>(String16("fuzz.Sentinel"));
    FuzzInput in(data, size);
    Parcel parcel;
    adopt(in, &parcel);
    while (!in.atEnd()) {
        switch (in.byte() % kParcelOpCount) {
        case kReadInt32: checkInt32(parcel); break;
        case kReadString16: checkString16(parcel, false); break;
        case kReadString16Plain: checkString16(parcel, true); break;
        case kReadToken: checkToken(parcel); break;
        case kReadBinder: checkBinder(parcel, sentinel); break;
        case kSetPosition: parcel.setDataPosition(in.value<uint16_t>() % (parcel.dataSize() + 9)); break;
        case kSetStatus: parcel.setErrorStatus(-static_cast<status_t>(in.byte() % 128)); break;
        }
    }
    checkRendering(parcel);
    return 0;
}
