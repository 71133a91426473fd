#include "core/lazylib.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace movantra::lazylib {

Library::Library(std::string name, std::initializer_list<const char*> files) : name_(std::move(name)) {
  for (const char* f : files) files_.emplace_back(f);
}

Result<void> Library::load() {
  std::call_once(once_, [this] {
    for (const auto& file : files_) {
      // Global, as a linked library would be: what one of these loads later
      // (image format modules, font back ends) finds them as before.
      void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
      if (!h) {
        const char* why = dlerror();
        error_ = fmt::format("load {}: {}", name_, why ? why : file.c_str());
        handles_.clear();
        return;
      }
      handles_.push_back(h);
    }
  });
  if (!error_.empty()) return fail("{}", error_);
  return ok();
}

void* Library::symbol(const char* name) {
  if (auto r = load(); !r) {
    std::fprintf(stderr, "movantra: %s\n", r.error().message.c_str());
    std::abort();
  }
  for (void* h : handles_)
    if (void* p = dlsym(h, name)) return p;
  std::fprintf(stderr, "movantra: %s has no symbol %s\n", name_.c_str(), name);
  std::abort();
}

Library& glibLibrary() {
  static Library lib("GLib", {"libglib-2.0.so.0"});
  return lib;
}

Library& gobjectLibrary() {
  static Library lib("GObject", {"libgobject-2.0.so.0"});
  return lib;
}

Library& curlLibrary() {
  static Library lib("libcurl", {"libcurl.so.4"});
  return lib;
}

}  // namespace movantra::lazylib
