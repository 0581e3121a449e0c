// The handshake by which a platform daemon tells whoever started it that it
// is ready to serve: one line on a pipe whose number it was given with
// --ready-fd, then the pipe is closed. Both sides live here so that they
// cannot drift apart.
#pragma once

namespace binq {

// The option that names the pipe.
inline constexpr char kReadyFdOption[] = "--ready-fd";

// Parses the descriptor number given with --ready-fd. False for anything but
// a non-negative decimal number.
[[nodiscard]] bool parseReadyFd(const char* text, int* fd);

// The daemon's side: writes the ready line to fd and closes it. Does
// nothing for fd < 0 (started by hand, with nobody to tell).
void announceReady(int fd);

// The supervisor's side: waits up to timeoutMs for the ready line on the read
// end of the pipe. False when the daemon exits first, writes something else,
// or takes too long.
[[nodiscard]] bool awaitReady(int fd, int timeoutMs);

}  // namespace binq
