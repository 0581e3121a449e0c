/*
 * Tests two helpers: `narrowToAscii` and `queryInterfaceName`. `narrowToAscii` keeps code units
 * below 128, drops NULs and writes '?' for every other unit. `queryInterfaceName` asks a binder
 * for its descriptor and returns the name, or an empty string when the binder is null or the query
 * fails. DescriptorService counts its queries and can return a chosen failure status.
 */
#include "registry/InterfaceName.h"

#include <gtest/gtest.h>

#include "platform/LocalBinder.h"
#include "platform/Parcel.h"

namespace binq {
namespace {

TEST(NarrowToAscii, PassesAsciiDropsNulMarksWideUnits) {
    EXPECT_STREQ(narrowToAscii(String16("demo.os.IFoo2")).c_str(), "demo.os.IFoo2");
    // The embedded NUL is dropped, not turned into '?'.
    EXPECT_STREQ(narrowToAscii(String16(std::u16string(u"a\0b", 3))).c_str(), "ab");
    // Control characters and 0x7F are below 128, so they pass unchanged.
    EXPECT_STREQ(narrowToAscii(String16(u"a\nb\x01\x7F")).c_str(), "a\nb\x01\x7F");
    // One '?' per unit of 128 or more: each half of a pair, lone halves too.
    EXPECT_STREQ(narrowToAscii(String16(u"\u0080\u00E9x\xD83D\xDE00\xDC00")).c_str(), "??x???");
    EXPECT_STREQ(narrowToAscii(String16()).c_str(), "");
}

class DescriptorService : public LocalBinder {
public:
    DescriptorService(const char* name, status_t status) : LocalBinder(String16(name)), mStatus(status) {}
    int queries = 0;

protected:
    status_t onDescriptorQuery(Parcel* reply, const CallerInfo& caller) override {
        ++queries;
        // On failure the status is returned at once, and the base class never writes the name.
        if (mStatus != kOk) return mStatus;
        return LocalBinder::onDescriptorQuery(reply, caller);
    }

private:
    status_t mStatus;
};

TEST(QueryInterfaceName, ReturnsNameOrEmptyOnNullAndFailure) {
    EXPECT_TRUE(queryInterfaceName(nullptr).empty());
    sp<DescriptorService> good = makeStrong<DescriptorService>("x.IGood", kOk);
    EXPECT_EQ(queryInterfaceName(good), String16("x.IGood"));
    // Exactly one query per call, with no retry.
    EXPECT_EQ(good->queries, 1);
    sp<DescriptorService> bad = makeStrong<DescriptorService>("x.IBad", kBadValue);
    EXPECT_TRUE(queryInterfaceName(bad).empty());
    EXPECT_EQ(bad->queries, 1);
}

}  // namespace
}  // namespace binq
