// Compiled with the tool's include folders and one header named by the build:
// the tool's boundary holds when the headers it must not see fail to compile.
#include PROBE_HEADER
