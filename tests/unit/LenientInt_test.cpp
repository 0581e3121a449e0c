/*
 * Parameterised cases for `parseLenientInt32`. It skips leading whitespace, takes one optional
 * sign and then decimal digits, and stops at the first non-digit. Input with no digits gives 0,
 * and values outside the int32 range clamp to INT32_MIN or INT32_MAX.
 */
#include "call/LenientInt.h"

#include <gtest/gtest.h>

namespace binq {
namespace {

struct IntCase {
    const char* text;
    int32_t value;
};

class LenientInt : public testing::TestWithParam<IntCase> {};

TEST_P(LenientInt, ReadsLikeAtoiWithClamping) {
    EXPECT_EQ(parseLenientInt32(GetParam().text), GetParam().value) << "input: '" << GetParam().text << "'";
}

// "0x10" stops at 'x' and gives 0. A sign must be followed directly by a digit, so "- 5" and "--5"
// give 0. 4294967296 clamps rather than wrapping. Twenty-one digits with leading zeros still read
// as 17.
INSTANTIATE_TEST_SUITE_P(
    Cases, LenientInt,
    testing::Values(IntCase{"0", 0}, IntCase{"5", 5}, IntCase{"-5", -5}, IntCase{"+7", 7},
                    IntCase{"  \t\n42", 42}, IntCase{"12abc", 12}, IntCase{"x", 0}, IntCase{"", 0},
                    IntCase{"0x10", 0}, IntCase{"abc", 0}, IntCase{"- 5", 0}, IntCase{"--5", 0},
                    IntCase{"2147483647", INT32_MAX}, IntCase{"2147483648", INT32_MAX},
                    IntCase{"-2147483648", INT32_MIN}, IntCase{"-2147483649", INT32_MIN},
                    IntCase{"4294967296", INT32_MAX}, IntCase{"99999999999999999999999", INT32_MAX},
                    IntCase{"-99999999999999999999999", INT32_MIN}, IntCase{"000000000000000000017", 17}));

}  // namespace
}  // namespace binq
