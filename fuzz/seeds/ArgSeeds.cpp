// Seeds of arg_encoder: where optind starts, then NUL-separated arguments.
#include "seeds/Seeds.h"

namespace binq::fuzz {

namespace {

// Writes the start byte, then each argument's text with one zero byte between neighbours and none
// after the last; {"i32", "1"} with start 2 gives 2, "i32", 0, "1", and an empty list gives the
// start byte alone.
void add(SeedSet& seeds, const char* name, std::initializer_list<std::string> args, uint8_t start = 0) {
    SeedBytes bytes;
    bytes.byte(start);
    bool first = true;
    for (const std::string& arg : args) {
        if (!first) bytes.byte(0);
        bytes.text(arg);
        first = false;
    }
    seeds.add(name, bytes);
}

}  // namespace

void addArgSeeds(SeedSet& seeds) {
    add(seeds, "echo", {"i32", "42", "s16", "hello", "null"});
    // Each int32 limit, then each value one past it.
    add(seeds, "int-bounds", {"i32", "2147483647", "i32", "-2147483648", "i32", "2147483648", "i32", "-2147483649"});
    // Leading blanks, signs, a hex prefix, trailing letters, nothing at all and a lone sign.
    add(seeds, "int-lenient", {"i32", "  +12abc", "i32", "\t-0x10", "i32", "abc", "i32", "", "i32", "-"});
    add(seeds, "int-huge", {"i32", "99999999999999999999999999", "i32", "-000000000000000000000000000007"});
    add(seeds, "missing-int", {"s16", "x", "i32"});
    add(seeds, "missing-string", {"i32", "1", "s16"});
    add(seeds, "unknown-word", {"i32", "1", "i64", "2"});
    add(seeds, "empty-word", {"null", ""});
    add(seeds, "utf8", {"s16", "\xc3\xa9\xf0\x9f\x98\x80", "s16", "\xff\xfe\xc0\x80", "s16", ""});
    add(seeds, "intent-full", {"intent", "action=demo.action.VIEW", "data=content://x", "type=text/plain",
                               "launchFlags=268435456", "component=a/.B", "categories=c"});
    add(seeds, "intent-then-int", {"intent", "action=a", "===", "i32", "5"});
    add(seeds, "intent-no-values", {"intent", "action", "launchFlags", "data=", "==type==t==x"});
    add(seeds, "intent-empty", {"intent"});
    add(seeds, "intent-flags-bounds", {"intent", "launchFlags=-2147483649", "launchFlags=4294967296"});
    // Nonzero start bytes make optind begin later than the first argument.
    add(seeds, "start-late", {"bogus", "i32", "3", "null"}, 1);
    add(seeds, "start-at-end", {"i32", "1"}, 2);
    // Only the start byte 0 is written.
    add(seeds, "no-arguments", {});
}

}  // namespace binq::fuzz
