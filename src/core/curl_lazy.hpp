#pragma once
// libcurl, opened on first use (core/lazylib.hpp): its tree of libraries
// (TLS, LDAP, SSH, IDN, ...) is loaded by the first outgoing call, not by
// every start. Included in place of <curl/curl.h>.
#include <curl/curl.h>

#include "core/lazylib.hpp"

namespace movantra::lazylib {
Library& curlLibrary();
}  // namespace movantra::lazylib

// curl.h wraps these two in macros that only count their arguments.
#undef curl_easy_setopt
#undef curl_easy_getinfo

#define curl_easy_cleanup MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_easy_cleanup)
#define curl_easy_getinfo MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_easy_getinfo)
#define curl_easy_init MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_easy_init)
#define curl_easy_perform MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_easy_perform)
#define curl_easy_reset MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_easy_reset)
#define curl_easy_setopt MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_easy_setopt)
#define curl_easy_strerror MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_easy_strerror)
#define curl_free MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_free)
#define curl_global_init MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_global_init)
#define curl_slist_append MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_slist_append)
#define curl_slist_free_all MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_slist_free_all)
#define curl_url MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_url)
#define curl_url_cleanup MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_url_cleanup)
#define curl_url_get MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_url_get)
#define curl_url_set MOVANTRA_LAZY(::movantra::lazylib::curlLibrary(), curl_url_set)
