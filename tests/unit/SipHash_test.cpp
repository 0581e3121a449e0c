// The keyed hash that tags grants, against the published test vectors: key
// 00 01 .. 0f, message 00 01 .. n-1.
#include "wire/SipHash.h"

#include <gtest/gtest.h>

#include <vector>

namespace binq::wire {
namespace {

TEST(SipHash, MatchesThePublishedVectorsAcrossTheWordBoundary) {
    const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    const std::vector<std::pair<size_t, uint64_t>> vectors = {
        {0, 0x726fdb47dd0e0e31ULL},
        {1, 0x74f839c593dc67fdULL},
        {7, 0xab0200f58b01d137ULL},
        {8, 0x93f5f5799a932462ULL},
        {15, 0xa129ca6149be45e5ULL},
    };
    for (const auto& [length, expected] : vectors) {
        std::vector<uint8_t> message(length);
        for (size_t i = 0; i < length; ++i) message[i] = static_cast<uint8_t>(i);
        EXPECT_EQ(sipHash24(key, message), expected) << length << " bytes";
    }
}

}  // namespace
}  // namespace binq::wire
