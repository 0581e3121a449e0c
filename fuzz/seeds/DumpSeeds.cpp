// Seeds of reply_decoder: a signature, the output format, and a dump as
// binq call prints it (made here by Parcel::print itself).
#include <cstring>
#include <string>

#include "decoder/Value.h"
#include "platform/Parcel.h"
#include "platform/TextOutput.h"
#include "support/CapturedText.h"
#include "seeds/Seeds.h"

namespace binq::fuzz {

namespace {

// Runs Parcel::print into the one static capture and returns its text; the inner block ends the
// TextOutput before take() is called.
std::string dumpOf(const Parcel& parcel) {
    static CapturedText captured;
    {
        TextOutput out(captured.fd());
        parcel.print(out, 0);
    }
    return captured.take();
}

// Writes each dump twice, with format byte 0 and then 1, the second under a -json suffix: the
// signature's length as a byte, one byte per type, the format byte, then the text.
void add(SeedSet& seeds, const std::string& name, std::initializer_list<ValueType> signature,
         const std::string& text) {
    for (const bool json : {false, true}) {
        SeedBytes bytes;
        bytes.byte(static_cast<uint8_t>(signature.size()));
        for (const ValueType type : signature) bytes.byte(static_cast<uint8_t>(type));
        bytes.byte(json ? 1 : 0).text(text);
        seeds.add(name + (json ? "-json" : ""), bytes);
    }
}

// A parcel whose data holds one object record of type and value, listed.
std::string recordDump(uint32_t type, uint64_t value) {
    // The offset list {4} puts the record at byte 4, so its 24 bytes end exactly at 28; the type
    // lands at the record's start and the value 8 bytes into it, as in ParcelSeeds' record().
    std::vector<uint8_t> data(28, 0);
    std::memcpy(data.data() + 4, &type, 4);
    std::memcpy(data.data() + 12, &value, 8);
    Parcel parcel;
    parcel.adoptReceived(std::move(data), {4}, {}, nullptr);
    return dumpOf(parcel);
}

// Seven items, a string, a -1 word, a string and four words, in the same order as the
// intent-as-words signature; write results are dropped.
void writeIntent(Parcel& p, const char* action, int32_t flags) {
    (void)p.writeString16(String16(action));
    (void)p.writeInt32(-1);
    (void)p.writeString16(String16("text/plain"));
    (void)p.writeInt32(flags);
    (void)p.writeInt32(-1);
    (void)p.writeInt32(0);
    (void)p.writeInt32(-1);
}

}  // namespace

void addDumpSeeds(SeedSet& seeds) {
    using enum ValueType;
    Parcel echo;
    (void)echo.writeInterfaceToken(String16("demo.IEcho"));
    (void)echo.writeInt32(42);
    (void)echo.writeString16(String16("hello"));
    (void)echo.writeStrongBinder(nullptr);
    const std::string echoDump = dumpOf(echo);
    add(seeds, "echo", {kString16, kInt32, kString16, kNull}, echoDump);
    // The same dump wrapped in a Result line, with kBinder where the echo signature has kNull.
    add(seeds, "echo-result-line", {kString16, kInt32, kString16, kBinder}, "Result: " + echoDump + "\n");
    add(seeds, "echo-wrong-signature", {kString16, kString16, kInt32}, echoDump);
    add(seeds, "echo-left-over", {kString16}, echoDump);
    Parcel empty;
    add(seeds, "empty", {}, dumpOf(empty));
    empty.setErrorStatus(kDeadObject);
    add(seeds, "dead-object", {}, "Result: " + dumpOf(empty) + "\n");
    // A hand-written header that gives a status number with text of its own.
    add(seeds, "status-renamed", {kInt32}, "Parcel(status -22 not the usual name, 0 bytes, 0 objects)");
    Parcel strings;
    (void)strings.writeString16(String16(u"q\"\\\n\t\x01\x7f\x9f\xD800\xD83D\xDE00\xDFFF"));
    (void)strings.writeInt32(-1);
    (void)strings.writeString16(String16());
    (void)strings.writeInt32(INT32_MIN);
    add(seeds, "escapes", {kString16, kString16, kString16, kInt32}, dumpOf(strings));
    Parcel intent;
    writeIntent(intent, "demo.action.VIEW", 268435456);
    add(seeds, "intent", {kIntent}, dumpOf(intent));
    add(seeds, "intent-as-words", {kString16, kInt32, kString16, kInt32, kInt32, kInt32, kInt32}, dumpOf(intent));
    add(seeds, "handle", {kInt32, kBinder}, recordDump(0x68646c31, 3));
    add(seeds, "local", {kInt32, kBinder}, recordDump(0x62726f31, 7));
    add(seeds, "handle-as-null", {kInt32, kNull}, recordDump(0x68646c31, 3));
    add(seeds, "invalid-record", {kInt32, kBinder}, recordDump(0x11223344, 0));
    add(seeds, "object-read-as-int", {kInt32, kInt32, kInt32}, recordDump(0x62726f31, 0));
    Parcel negative;
    (void)negative.writeInt32(-7);
    (void)negative.writeInt32(0x7FFFFFFF);
    // Read as String16 lengths, these words are negative and at the int32 maximum.
    add(seeds, "bad-lengths", {kString16, kString16}, dumpOf(negative));
    add(seeds, "not-a-dump", {kInt32}, "Parcel(4 bytes, 0 objects)\n  0x00000000: 0000002a '*...'");
    add(seeds, "truncated", {kInt32}, "Parcel(20 bytes, 0 objects)\n  0x00000000: 00000001");
    add(seeds, "crlf", {}, "Parcel(0 bytes, 0 objects)\r\n");
    // replace needs "1 objects" in the dump, since a find that misses gives npos and replace then
    // throws std::out_of_range; the added line lists a second object at byte 4, where the record
    // already sits.
    std::string twoObjects = recordDump(0x62726f31, 0);
    twoObjects.replace(twoObjects.find("1 objects"), 9, "2 objects");
    add(seeds, "objects-overlap", {kBinder}, twoObjects + "\n  object at 0x00000004: null");
}

}  // namespace binq::fuzz
