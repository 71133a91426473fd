// Built into every executable of the sanitizer build. The libraries opened
// on first use (src/core/lazylib.hpp) bring thread-local storage of their own
// (pixman, poppler, libjpeg, libgomp, GnuTLS); this compiler's leak checker
// follows such dynamically allocated blocks through its __tls_get_addr hook
// and, with this C library, reads wrong bounds and crashes at exit. Without
// the hook it leaves those blocks out; what the program's own thread_local
// variables hold is still searched.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
