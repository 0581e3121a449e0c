/*
 * Shares one 64-bit word through a page of a memfd that both processes map. create makes the file,
 * sizes it to one page, seals it, maps it and returns the descriptor meant for the peer. map
 * accepts a file only if it is sealed against shrinking and at least a page long. reset unmaps the
 * page and is called by the destructor and by move assignment. load, store and clearIf reach the
 * word through std::atomic_ref.
 */
#include "base/SharedWord.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace binq {

namespace {

constexpr size_t kSize = 4096;
// F_SEAL_SEAL forbids adding any further seals after these.
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

int mapFile(int fd, uint64_t** word) {
    void* at = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) return -errno;
    *word = static_cast<uint64_t*>(at);
    return 0;
}

}  // namespace

SharedWord::~SharedWord() { reset(); }

SharedWord::SharedWord(SharedWord&& other) noexcept : mWord(std::exchange(other.mWord, nullptr)) {}

SharedWord& SharedWord::operator=(SharedWord&& other) noexcept {
    if (this != &other) {
        reset();
        mWord = std::exchange(other.mWord, nullptr);
    }
    return *this;
}

void SharedWord::reset() {
    if (mWord != nullptr) ::munmap(std::exchange(mWord, nullptr), kSize);
}

int SharedWord::create(SharedWord* word, UniqueFd* peer) {
    // ftruncate zero-fills the new file, so the word starts at 0.
    UniqueFd fd(::memfd_create("binq-word", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid()) return -errno;
    if (::ftruncate(fd.get(), kSize) != 0 || ::fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) return -errno;
    uint64_t* at = nullptr;
    if (const int mapped = mapFile(fd.get(), &at); mapped != 0) return mapped;
    *word = SharedWord(at);
    *peer = std::move(fd);
    return 0;
}

int SharedWord::map(UniqueFd fd, SharedWord* word) {
    const int seals = ::fcntl(fd.get(), F_GET_SEALS);
    if (seals < 0) return -errno;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return -errno;
    // A file larger than a page is accepted, but only its first page is mapped.
    if ((seals & F_SEAL_SHRINK) == 0 || st.st_size < static_cast<off_t>(kSize)) return -EINVAL;
    uint64_t* at = nullptr;
    if (const int mapped = mapFile(fd.get(), &at); mapped != 0) return mapped;
    *word = SharedWord(at);
    return 0;
}

uint64_t SharedWord::load() const { return std::atomic_ref<uint64_t>(*mWord).load(std::memory_order_acquire); }

void SharedWord::store(uint64_t value) { std::atomic_ref<uint64_t>(*mWord).store(value, std::memory_order_release); }

bool SharedWord::clearIf(uint64_t expected) {
    // expected is a by-value copy, so the value compare_exchange writes back on failure is simply
    // discarded.
    return std::atomic_ref<uint64_t>(*mWord).compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

}  // namespace binq
