// The font configuration pango and cairo build for the card faces keeps
// process-long allocations of the library's own; not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
