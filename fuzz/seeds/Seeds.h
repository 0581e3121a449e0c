// The seed corpus of the fuzz targets, written by fuzz_seeds: small inputs
// that each reach one meaningful case (a well-formed call, a refused
// takeover, a truncated record, ...), for the fuzzer to start from and for
// the test run to replay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/FuzzInput.h"

namespace binq::fuzz {

struct Seed {
    std::string target;
    std::string name;
    std::vector<uint8_t> bytes;
};

class SeedSet {
public:
    explicit SeedSet(std::string target) : mTarget(std::move(target)) {}
    void add(std::string name, const SeedBytes& bytes) { mSeeds.push_back({mTarget, std::move(name), bytes.get()}); }
    std::vector<Seed>& seeds() { return mSeeds; }

private:
    std::string mTarget;
    std::vector<Seed> mSeeds;
};

void addParcelSeeds(SeedSet& seeds);
void addDriverSeeds(SeedSet& seeds);
void addRegistrySeeds(SeedSet& seeds);
void addArgSeeds(SeedSet& seeds);
void addDumpSeeds(SeedSet& seeds);
void addPathSeeds(SeedSet& seeds);

}  // namespace binq::fuzz
