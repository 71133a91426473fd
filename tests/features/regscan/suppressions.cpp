// The libraries' own process-long allocations (the HEVC encoder, the font
// configuration cairo asks for), not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\nleak:libfontconfig\n"; }
