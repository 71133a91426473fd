/*
 * Holds the one libcurl handle, constructed on the first call.
 */
#include "core/curl_lazy.hpp"

namespace movantra::lazylib {

Library& curlLibrary() {
  static Library lib("libcurl", {"libcurl.so.4"});
  return lib;
}

}  // namespace movantra::lazylib
