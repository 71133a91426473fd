// Built into every executable of the sanitizer build. The libraries opened
// on first use (src/core/lazylib.hpp) bring thread-local storage of their own
// (pixman, poppler, libjpeg, libgomp, GnuTLS); this compiler's leak checker
// follows such dynamically allocated blocks through its __tls_get_addr hook
// and, with this C library, reads wrong bounds and crashes at exit. Without
// the hook it leaves those blocks out; what the program's own thread_local
// variables hold is still searched.
//
// The quarantine that holds freed blocks back (256 MB by default) is cut to
// 8 MB: every freed block held back makes the next allocation take fresh
// pages, and on a virtual machine where page faults are dear the test
// processes spent most of their time there (a batch of the vehicle tests ran
// in 42 s with the default, 24 s with 8 MB). A use after free is still caught
// while the block is among the last 8 MB freed, which covers the dangling
// reference met right after a free or a reallocation.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0:quarantine_size_mb=8"; }
