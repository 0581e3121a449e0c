// What one process may hold of the driver's resources, so that no local
// process, however hostile, can exhaust them for the others. The defaults are
// the platform's limits (docs/limits.md); tests lower them to reach the edges.
#pragma once

#include <cstddef>
#include <cstdint>

namespace binq::driver {

// Direct paths a process may have open as the caller.
inline constexpr size_t kMaxPathsPerCaller = 64;
// Paths the processes of one effective uid may have open as callers, all
// their connections together: a uid cannot get round the cap above by
// connecting many times.
inline constexpr size_t kMaxPathsPerUid = 256;
// Paths into one serving process. Each is a descriptor there, so this stays
// well below the usual limit of 1024 per process.
inline constexpr size_t kMaxPathsPerServer = 512;
// Path notices waiting on one serving process's intake. A pool that reads
// none meanwhile has every thread in a call; past this no path is opened
// into that process until it reads, rather than let its callers pile
// notices on it.
inline constexpr size_t kMaxIntakeBacklog = 1024 * 1024;

// Two-way calls one process may have waiting for their answers. The library
// has one chain of nested calls out at a time per process, a few deep.
inline constexpr size_t kMaxCallsOut = 64;

struct DriverLimits {
    size_t pathsPerCaller = kMaxPathsPerCaller;
    size_t pathsPerUid = kMaxPathsPerUid;
    size_t pathsPerServer = kMaxPathsPerServer;
    size_t intakeBacklog = kMaxIntakeBacklog;
    size_t callsOut = kMaxCallsOut;
    // The highest handle number a process is given. Numbers are never used
    // twice in a process's life, so this is how many it gets in all.
    uint32_t lastHandle = UINT32_MAX;
};

}  // namespace binq::driver
