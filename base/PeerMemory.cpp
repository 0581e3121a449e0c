#include "base/PeerMemory.h"

#include <malloc.h>

namespace binq {

void returnPeerBuffersToSystem() {
    // Setting the threshold at all also stops the allocator moving it.
    (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

}  // namespace binq
