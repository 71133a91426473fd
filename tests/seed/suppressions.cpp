// fontconfig keeps its configuration for the life of the process; the demo
// pages load the card fonts through it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libx265\n"; }
