// One 64-bit word of memory shared between two processes, each of which maps
// the same sealed memory file: one writes it, the other reads and clears it,
// with no system call on either side once it is mapped.
#pragma once

#include <cstdint>

#include "base/UniqueFd.h"

namespace binq {

class SharedWord {
public:
    SharedWord() = default;
    ~SharedWord();
    SharedWord(SharedWord&& other) noexcept;
    SharedWord& operator=(SharedWord&& other) noexcept;
    SharedWord(const SharedWord&) = delete;
    SharedWord& operator=(const SharedWord&) = delete;

    // Makes a word, zero, in a memory file sealed at its size, so that the
    // process it is handed to cannot shrink it under our mapping. *peer is
    // the descriptor to hand over. Returns 0 or a negative errno.
    [[nodiscard]] static int create(SharedWord* word, UniqueFd* peer);
    // Maps a word another process made. Refuses (-EINVAL) a file that is
    // not sealed against shrinking: its maker could then take the page
    // away under us. Returns 0 or a negative errno.
    [[nodiscard]] static int map(UniqueFd fd, SharedWord* word);

    bool valid() const { return mWord != nullptr; }
    uint64_t load() const;
    void store(uint64_t value);
    // Sets the word to 0 if it holds expected; true when it did.
    bool clearIf(uint64_t expected);

private:
    explicit SharedWord(uint64_t* word) : mWord(word) {}
    void reset();

    uint64_t* mWord = nullptr;
};

}  // namespace binq
