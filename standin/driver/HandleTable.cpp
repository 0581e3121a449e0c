/*
 * Keeps two maps that mirror each other: mByHandle from handle to the node and its two reference
 * counts, and mByNode from node back to handle. Every insert and erase touches both maps, so
 * lookups agree in either direction. New numbers come from mNext, which only grows, and an entry
 * leaves both maps once both of its counts reach zero.
 */
#include "driver/HandleTable.h"

namespace binq::driver {

std::optional<uint32_t> HandleTable::acquireNode(uint64_t node) {
    const auto found = mByNode.find(node);
    if (found != mByNode.end()) {
        // A node already present gains one buffered reference under its existing number, so it
        // succeeds even when the table is exhausted.
        ++mByHandle[found->second].buffered;
        return found->second;
    }
    if (exhausted()) return std::nullopt;
    const auto handle = static_cast<uint32_t>(mNext++);
    mByHandle.emplace(handle, Entry{node, 1, 0});
    mByNode.emplace(node, handle);
    return handle;
}

bool HandleTable::acquireHandle(uint32_t handle) {
    const auto found = mByHandle.find(handle);
    if (found == mByHandle.end()) return false;
    ++found->second.own;
    return true;
}

std::optional<uint64_t> HandleTable::release(uint32_t handle) { return dropOne(handle, &Entry::buffered); }

std::optional<uint64_t> HandleTable::releaseOwn(uint32_t handle) { return dropOne(handle, &Entry::own); }

// kind points at the counter to drop, either buffered or own, so both release paths share this
// code.
std::optional<uint64_t> HandleTable::dropOne(uint32_t handle, uint32_t Entry::*kind) {
    const auto found = mByHandle.find(handle);
    if (found == mByHandle.end() || found->second.*kind == 0) return std::nullopt;
    --(found->second.*kind);
    // The handle stays while either count is nonzero: with buffered 1 and own 1, release leaves
    // own 1, and nothing is returned.
    if (found->second.buffered + found->second.own > 0) return std::nullopt;
    const uint64_t node = found->second.node;
    mByNode.erase(node);
    mByHandle.erase(found);
    return node;
}

std::optional<uint64_t> HandleTable::nodeFor(uint32_t handle) const {
    const auto found = mByHandle.find(handle);
    if (found == mByHandle.end()) return std::nullopt;
    return found->second.node;
}

std::optional<uint32_t> HandleTable::handleFor(uint64_t node) const {
    const auto found = mByNode.find(node);
    if (found == mByNode.end()) return std::nullopt;
    return found->second;
}

uint32_t HandleTable::countOf(uint32_t handle) const {
    const auto found = mByHandle.find(handle);
    return found == mByHandle.end() ? 0 : found->second.buffered + found->second.own;
}

}  // namespace binq::driver
