#include "fixture/FixtureOptions.h"

#include <gtest/gtest.h>

namespace binq::fixture {
namespace {

TEST(FixtureUnescape, EscapesGiveExactCodeUnits) {
    String16 out;
    ASSERT_TRUE(unescape("a\\nb\\tc\\\\d\\0e", &out));
    EXPECT_EQ(out.units(), std::u16string(u"a\nb\tc\\d\0e", 9));
    ASSERT_TRUE(unescape("\\uD800x\\u00e9\\uFFFF", &out));
    EXPECT_EQ(out.units(), std::u16string(u"\xD800x\u00E9\uFFFF"));
    ASSERT_TRUE(unescape("\xC3\xA9", &out));  // plain UTF-8
    EXPECT_EQ(out.units(), u"\u00E9");
    ASSERT_TRUE(unescape("", &out));
    EXPECT_TRUE(out.empty());
}

TEST(FixtureUnescape, MalformedEscapesAreRejected) {
    String16 out;
    for (const char* bad : {"\\", "a\\", "\\x", "\\u12", "\\u12G4", "\\u+123"}) EXPECT_FALSE(unescape(bad, &out)) << bad;
}

bool parse(std::vector<const char*> args, Options* options, std::string* error) {
    args.insert(args.begin(), "fixture-host");
    return parseOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(FixtureOptions, ServicesTakeTheirOwnSettings) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--log", "/tmp/l", "--service", "a", "--interface", "", "--reply", "fail:-22", "--allow",
                       "1000", "--service", "b\\0", "--descriptor-status", "-1", "--reply", "hang:250",
                       "--generate", "3", "gen.", "--ready-fd", "7", "--uid", "1234", "--threads", "0"},
                      &o, &error))
        << error;
    ASSERT_EQ(o.services.size(), 5u);
    EXPECT_EQ(o.services[0].name, String16("a"));
    EXPECT_TRUE(o.services[0].interface.empty());
    EXPECT_EQ(o.services[0].reply.kind, ReplyKind::kFail);
    EXPECT_EQ(o.services[0].reply.value, -22);
    EXPECT_EQ(o.services[0].allowedUids, std::vector<uid_t>{1000});
    EXPECT_EQ(o.services[1].name.units(), std::u16string(u"b\0", 2));
    EXPECT_EQ(o.services[1].descriptorStatus, -1);
    EXPECT_EQ(o.services[1].reply.kind, ReplyKind::kHang);
    EXPECT_EQ(o.services[4].label, "gen.2");
    EXPECT_EQ(o.services[4].reply.kind, ReplyKind::kEcho);
    EXPECT_EQ(o.readyFd, 7);
    EXPECT_EQ(o.runAsUid, std::optional<uid_t>(1234));
    EXPECT_EQ(o.logPath, std::optional<std::string>("/tmp/l"));
    // Zero is a choice of its own (no pool), apart from leaving it unset.
    EXPECT_EQ(o.threads, std::optional<size_t>(0));
    Options unset;
    ASSERT_TRUE(parse({"--service", "a"}, &unset, &error));
    EXPECT_FALSE(unset.threads.has_value());
}

TEST(FixtureOptions, BadCommandLinesSayWhy) {
    const std::vector<std::vector<const char*>> bad = {
        {"--interface", "x"},                    // before any --service
        {"--service"},                           // missing value
        {"--service", "a", "--reply", "fail:0"}, // failing with success
        {"--service", "a", "--reply", "sing"},
        {"--service", "a", "--reply", "exit:300"},
        {"--service", "a", "--descriptor-status", "x"},
        {"--generate", "5"},
        {"--bogus", "1"},
        {"--uid", "-3"},
        {"--threads", "-1"},
        {"--threads", "257"},
    };
    for (const auto& args : bad) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse(args, &o, &error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace binq::fixture
