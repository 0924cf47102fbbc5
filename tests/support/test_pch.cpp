// The precompiled header's own target: test programs reuse the header it compiles.
