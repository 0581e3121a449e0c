// How a daemon that buffers what its peers send keeps that memory from
// staying with it once they have gone.
#pragma once

namespace binq {

// Buffers of 256 KiB and more (a frame being read, an answer being
// written) get pages of their own from the system, handed back the moment
// they are freed, however many there were at once. Without this the
// allocator raises that threshold after the first such buffer is freed, and
// a crowd of peers that each made it hold a frame leaves it megabytes
// larger for good. Call once, first thing in main.
void returnPeerBuffersToSystem();

}  // namespace binq
