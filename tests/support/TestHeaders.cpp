// The one source of the target that owns the GoogleTest programs' precompiled header.
