// Anchor for the core precompiled header target.
