/*
 * Computes SipHash-2-4 of a byte message under a two-word key. State holds the four lanes, and
 * absorb mixes in each 64-bit little-endian word with two rounds. sipHash24 ends with a tail word
 * carrying the length byte, then four finishing rounds.
 */
#include "wire/SipHash.h"

#include <bit>

namespace binq::wire {

namespace {

struct State {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13) ^ v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = std::rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = std::rotl(v1, 17) ^ v2;
        v2 = std::rotl(v2, 32);
    }
    void absorb(uint64_t word) {
        v3 ^= word;
        round();
        round();
        v0 ^= word;
    }
};

// The word is built byte by byte, so the result is the same on any host. A count under 8 leaves
// the high bytes zero.
uint64_t littleEndianWord(const uint8_t* bytes, size_t count) {
    uint64_t word = 0;
    for (size_t i = 0; i < count; ++i) word |= uint64_t{bytes[i]} << (8 * i);
    return word;
}

}  // namespace

uint64_t sipHash24(const SipKey& key, std::span<const uint8_t> message) {
    State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
            key.k1 ^ 0x7465646279746573ULL};
    // A 12-byte message gives whole 8: one full word, then a tail of 4 leftover bytes with 12 in
    // the top byte.
    const size_t whole = message.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) s.absorb(littleEndianWord(message.data() + i, 8));
    // The last word holds the leftover bytes and the length's low byte.
    s.absorb(littleEndianWord(message.data() + whole, message.size() - whole) | (uint64_t{message.size()} << 56));
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace binq::wire
