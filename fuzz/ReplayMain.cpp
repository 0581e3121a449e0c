// Runs a fuzz target on saved inputs without libFuzzer, so an ordinary
// compiler builds every target and the test run replays its seed corpus:
//
//   fuzz_TARGET FILE_OR_DIRECTORY...
//
// Each file is one input. A broken invariant aborts, which fails the run;
// so does finding no input at all, as a replay of nothing proves nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/UniqueFd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool readFile(const std::string& path, std::vector<uint8_t>* out) {
    const binq::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    out->clear();
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) return false;
        if (n == 0) return true;
        out->insert(out->end(), chunk, chunk + n);
    }
}

// The files named, and those directly inside the directories named, sorted
// so a replay always runs in the same order.
bool collectInputs(int argc, char** argv, std::vector<std::string>* files) {
    namespace fs = std::filesystem;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (!fs::is_directory(argv[i], error)) {
            files->push_back(argv[i]);
            continue;
        }
        std::vector<std::string> inside;
        for (fs::directory_iterator it(argv[i], error), end; !error && it != end; it.increment(error)) {
            if (it->is_regular_file(error)) inside.push_back(it->path().string());
        }
        if (error) {
            std::fprintf(stderr, "replay: cannot list %s: %s\n", argv[i], error.message().c_str());
            return false;
        }
        std::sort(inside.begin(), inside.end());
        files->insert(files->end(), inside.begin(), inside.end());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    if (!collectInputs(argc, argv, &files)) return 1;
    if (files.empty()) {
        std::fprintf(stderr, "replay: no input given\n");
        return 1;
    }
    std::vector<uint8_t> input;
    for (const std::string& file : files) {
        if (!readFile(file, &input)) {
            std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            return 1;
        }
        (void)LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("replay: %zu inputs, every invariant held\n", files.size());
    return 0;
}
