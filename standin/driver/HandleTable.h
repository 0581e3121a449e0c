// One process's table of references to other processes' objects: handle to
// node, with a count per handle of the references buffers delivered to the
// process hold and of those the process took itself. A process can let go
// only of references it took, so a buffer's stay until the buffer is freed.
// Handle 0 is never allocated here; it always names the context manager.
#pragma once

#include <cstdint>
#include <optional>
#include <queue>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace binq::driver {

class HandleTable {
public:
    // Returns the handle for node, allocating the lowest free one if the node
    // has none yet, and adds one reference held by a buffer.
    uint32_t acquireNode(uint64_t node);
    // Adds one reference of the process's own to an existing handle; false if
    // there is none.
    bool acquireHandle(uint32_t handle);
    // Drops one reference a buffer held, or (releaseOwn) one the process
    // took. Returns the node when the handle went away with it. A handle that
    // does not exist, or has no reference of that kind, is ignored.
    std::optional<uint64_t> release(uint32_t handle);
    std::optional<uint64_t> releaseOwn(uint32_t handle);
    // A handle just released is never to be handed out again.
    void retire(uint32_t handle) { mRetired.insert(handle); }

    std::optional<uint64_t> nodeFor(uint32_t handle) const;
    std::optional<uint32_t> handleFor(uint64_t node) const;
    uint32_t countOf(uint32_t handle) const;
    size_t size() const { return mByHandle.size(); }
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
    // Freed handles are reused lowest first, so tables stay dense.
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> mFree;
    uint32_t mNext = 1;
    std::unordered_set<uint32_t> mRetired;
};

}  // namespace binq::driver
