// The target that compiles a precompiled header (cmake/Precompiled.cmake);
// it has no code of its own.
