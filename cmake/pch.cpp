// The translation unit that compiles the precompiled headers.
