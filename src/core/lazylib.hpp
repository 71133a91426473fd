#pragma once
// Shared libraries opened on first use. The image, PDF, text-layout and QR
// code libraries pull in about a hundred further libraries; linked directly,
// the dynamic loader maps and relocates all of them before main runs, so a
// command-line call or a server start paid for code it never touches. Their
// callers compile against the packages' headers as before and reach each
// function through MOVANTRA_LAZY, which looks the symbol up once per call
// site.
//
// A redirect header lists the functions of one library, e.g.
//
//   #include <vips/vips.h>
//   #define vips_resize MOVANTRA_LAZY(::movantra::image::vipsLibrary(), vips_resize)
//
// and is included after every header of that library in the source that
// calls it. The function's type comes from its own declaration, so a call
// is checked as before; variadic functions work unchanged. A variable of
// the library goes through MOVANTRA_LAZY_DATA.
#include <bit>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace movantra::lazylib {

class Library {
 public:
  // name is what messages call it; files are the shared objects to open, each
  // by the name its Debian package installs (the soname).
  Library(std::string name, std::initializer_list<const char*> files);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Opens every file once; later calls return the first outcome.
  Result<void> load();
  // The address of symbol in one of the files, opening them first. A library
  // or symbol that cannot be found ends the program with a message, as the
  // dynamic loader did when these were linked.
  void* symbol(const char* name);

 private:
  std::string name_;
  std::vector<std::string> files_;
  std::once_flag once_;
  std::vector<void*> handles_;
  std::string error_;
};

template <class F>
F function(Library& lib, const char* name) {
  return std::bit_cast<F>(lib.symbol(name));
}

}  // namespace movantra::lazylib

// The function fn of lib, looked up on the first call at this site; ns is
// the namespace a C++ header declares it in, or empty.
#define MOVANTRA_LAZY_IN(lib, ns, fn)                                                          \
  ([]() noexcept {                                                                             \
    static const auto lazy_fn_ = ::movantra::lazylib::function<decltype(&ns::fn)>((lib), #fn); \
    return lazy_fn_;                                                                           \
  }())
#define MOVANTRA_LAZY(lib, fn) MOVANTRA_LAZY_IN(lib, , fn)
// The variable var of lib as an lvalue, its address looked up on the first
// use at this site.
#define MOVANTRA_LAZY_DATA(lib, var)                                                   \
  (*([]() noexcept {                                                                   \
    static const auto lazy_var_ = static_cast<decltype(&::var)>((lib).symbol(#var)); \
    return lazy_var_;                                                                  \
  }()))
