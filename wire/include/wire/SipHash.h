// SipHash-2-4 (Aumasson and Bernstein): a keyed hash short and fast enough
// to tag every grant the driver hands out, and strong enough that nobody
// without the key can make a tag that checks.
#pragma once

#include <cstdint>
#include <span>

namespace binq::wire {

struct SipKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};

uint64_t sipHash24(const SipKey& key, std::span<const uint8_t> message);

}  // namespace binq::wire
