// fuzz_seeds DIR: writes the seed corpus of every fuzz target as
// DIR/TARGET/NAME, one file per seed. Run by fuzz/make_seeds.sh.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/UniqueFd.h"
#include "seeds/Seeds.h"

namespace {

// Makes only one directory level, so DIR itself must already exist; an existing target folder is
// accepted through EEXIST. O_TRUNC makes a rerun overwrite a seed of the same name instead of
// appending to it.
bool writeSeed(const std::string& dir, const binq::fuzz::Seed& seed) {
    const std::string folder = dir + "/" + seed.target;
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    const std::string path = folder + "/" + seed.name;
    const binq::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at done until the whole seed is
    // out; an empty seed still leaves an empty file.
    while (done < seed.bytes.size()) {
        const ssize_t n = ::write(fd.get(), seed.bytes.data() + done, seed.bytes.size() - done);
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace binq::fuzz;
    // Exit status 2 means wrong usage and 1 means a seed could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    // Each set is filled by the add call with the same index below, so a new target needs an entry
    // here and a matching call there.
    SeedSet sets[] = {SeedSet("parcel_reader"), SeedSet("driver_frames"), SeedSet("service_registry"),
                      SeedSet("arg_encoder"), SeedSet("reply_decoder"), SeedSet("path_calls")};
    addParcelSeeds(sets[0]);
    addDriverSeeds(sets[1]);
    addRegistrySeeds(sets[2]);
    addArgSeeds(sets[3]);
    addDumpSeeds(sets[4]);
    addPathSeeds(sets[5]);
    size_t written = 0;
    for (SeedSet& set : sets) {
        for (const Seed& seed : set.seeds()) {
            // The first failure ends the run; seeds already written stay on disk.
            if (!writeSeed(argv[1], seed)) {
                std::fprintf(stderr, "fuzz_seeds: cannot write %s/%s\n", seed.target.c_str(), seed.name.c_str());
                return 1;
            }
            ++written;
        }
    }
    std::printf("fuzz_seeds: %zu seeds written\n", written);
    return 0;
}
