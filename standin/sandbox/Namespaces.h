// The private namespaces a platform instance lives in.
#pragma once

namespace binq::sandbox {

// New network, pid and mount namespaces; through a user namespace when we
// lack the privilege for them directly. The calling process stays outside
// the new pid namespace: its next child becomes that namespace's init.
// Says what failed on stderr and returns false.
bool enterNamespaces();

// In the namespace's init: a /proc that shows only the instance's
// processes. Best effort; without it /proc still shows the host's view.
void mountPrivateProc();

}  // namespace binq::sandbox
