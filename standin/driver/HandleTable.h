// One process's table of references to other processes' objects: handle to
// node, with a count per handle of the references buffers delivered to the
// process hold and of those the process took itself. A process can let go
// only of references it took, so a buffer's stay until the buffer is freed.
// Handle 0 is never allocated here; it always names the context manager.
//
// Numbers are handed out in order and never again in the process's life: a
// number a path's server has seen revoked can never come to name another
// object there, and nothing need be kept of the numbers that are gone.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace binq::driver {

class HandleTable {
public:
    // last: the highest number the table may hand out.
    explicit HandleTable(uint32_t last = UINT32_MAX) : mLast(last) {}

    // Returns the handle for node, giving it the next number if it has none
    // yet, and adds one reference held by a buffer. nullopt, and nothing
    // changes, when a new number is needed and all are used up.
    std::optional<uint32_t> acquireNode(uint64_t node);
    // Adds one reference of the process's own to an existing handle; false if
    // there is none.
    bool acquireHandle(uint32_t handle);
    // Drops one reference a buffer held, or (releaseOwn) one the process
    // took. Returns the node when the handle went away with it. A handle that
    // does not exist, or has no reference of that kind, is ignored.
    std::optional<uint64_t> release(uint32_t handle);
    std::optional<uint64_t> releaseOwn(uint32_t handle);

    std::optional<uint64_t> nodeFor(uint32_t handle) const;
    std::optional<uint32_t> handleFor(uint64_t node) const;
    uint32_t countOf(uint32_t handle) const;
    size_t size() const { return mByHandle.size(); }
    // Whether every number has been handed out.
    bool exhausted() const { return mNext > mLast; }
    // Calls visit(handle, node) for every handle, in no particular order.
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const auto& [handle, entry] : mByHandle) visit(handle, entry.node);
    }

private:
    struct Entry {
        uint64_t node;
        uint32_t buffered;
        uint32_t own;
    };
    std::optional<uint64_t> dropOne(uint32_t handle, uint32_t Entry::*kind);
    std::unordered_map<uint32_t, Entry> mByHandle;
    std::unordered_map<uint64_t, uint32_t> mByNode;
    // Wider than a handle, so that passing the last number cannot wrap.
    uint64_t mNext = 1;
    uint32_t mLast;
};

}  // namespace binq::driver
