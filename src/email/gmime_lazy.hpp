#pragma once
// GMime, opened on first use (core/lazylib.hpp): a server that sends no mail
// never loads it, nor GLib beneath it. Included after <gmime/gmime.h>.
#include <gmime/gmime.h>

#include "core/glib_lazy.hpp"
#include "core/lazylib.hpp"

namespace movantra::email {
lazylib::Library& gmimeLibrary();
}  // namespace movantra::email

#define g_mime_encoding_base64_encode_close \
  MOVANTRA_LAZY(::movantra::email::gmimeLibrary(), g_mime_encoding_base64_encode_close)
#define g_mime_encoding_quoted_encode_close \
  MOVANTRA_LAZY(::movantra::email::gmimeLibrary(), g_mime_encoding_quoted_encode_close)
#define g_mime_init MOVANTRA_LAZY(::movantra::email::gmimeLibrary(), g_mime_init)
#define internet_address_get_name MOVANTRA_LAZY(::movantra::email::gmimeLibrary(), internet_address_get_name)
#define internet_address_list_get_address \
  MOVANTRA_LAZY(::movantra::email::gmimeLibrary(), internet_address_list_get_address)
#define internet_address_list_length MOVANTRA_LAZY(::movantra::email::gmimeLibrary(), internet_address_list_length)
#define internet_address_list_parse MOVANTRA_LAZY(::movantra::email::gmimeLibrary(), internet_address_list_parse)
#define internet_address_mailbox_get_addr \
  MOVANTRA_LAZY(::movantra::email::gmimeLibrary(), internet_address_mailbox_get_addr)
#define internet_address_mailbox_get_type \
  MOVANTRA_LAZY(::movantra::email::gmimeLibrary(), internet_address_mailbox_get_type)
