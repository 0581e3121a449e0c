// Parcel bytes as lowercase hex, in memory order, for exact comparisons.
#pragma once

#include <string>

#include "platform/Parcel.h"

namespace binq::test {

inline std::string hex(const Parcel& p) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < p.dataSize(); ++i) {
        out.push_back(kDigits[p.data()[i] >> 4]);
        out.push_back(kDigits[p.data()[i] & 15]);
    }
    return out;
}

}  // namespace binq::test
