/*
 * Splits addresses into name, local part and domain with GMime, converts domains to A-labels with
 * libidn2, and joins the parts again for the envelope or a header. parseMailbox is the common step
 * for headerAddress and checkAddress, and it sets up GMime itself, so callers need no start-up
 * call. Conversion for sending falls back to the given text when a domain is refused, while
 * checkAddress reports the refusal.
 */
#include "email/address.hpp"

#include <gmime/gmime.h>
#include <idn2.h>

#include "email/gmime_lazy.hpp"

#include <mutex>

#include "email/message.hpp"
#include "email/mime.hpp"

namespace movantra::email {
namespace {

// libidn2 is loaded with GMime anyway; opened on first use like it.
lazylib::Library& idn2Library() {
  static lazylib::Library lib("libidn2", {"libidn2.so.0"});
  return lib;
}

void initAddressParser() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string_view trimAddress(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace
}  // namespace movantra::email

// These stand after <idn2.h>, whose declarations keep their real names, and before toALabels,
// whose calls they route through idn2Library().
#define idn2_to_ascii_8z MOVANTRA_LAZY(::movantra::email::idn2Library(), idn2_to_ascii_8z)
#define idn2_strerror MOVANTRA_LAZY(::movantra::email::idn2Library(), idn2_strerror)
#define idn2_free MOVANTRA_LAZY(::movantra::email::idn2Library(), idn2_free)

namespace movantra::email {

bool isASCII(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::optional<Mailbox> parseMailbox(std::string_view value) {
  initAddressParser();
  std::string text(value);
  InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
  if (!list) return std::nullopt;
  std::optional<Mailbox> out;
  // Several addresses, or a group, give nothing.
  if (internet_address_list_length(list) == 1) {
    InternetAddress* a = internet_address_list_get_address(list, 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      const char* s = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      std::string_view addr = s ? s : "";
      // The last "@" separates the parts, because a quoted local part may hold one itself. Both
      // sides must be non-empty.
      auto at = addr.rfind('@');
      if (at != std::string_view::npos && at > 0 && at + 1 < addr.size()) {
        const char* name = internet_address_get_name(a);
        out = Mailbox{name ? name : "", std::string(addr.substr(0, at)), std::string(addr.substr(at + 1))};
      }
    }
  }
  // The name and address strings belong to the list, so they are copied into out before it is
  // released.
  g_object_unref(list);
  return out;
}

namespace {

// libidn2's A-label form of domain, whatever characters it holds.
Result<std::string> toALabels(std::string_view domain) {
  if (domain.empty()) return fail("empty domain");
  std::string in(domain);
  char* out = nullptr;
  // Nontransitional processing keeps characters such as "ß" in the name instead of mapping them to
  // "ss".
  int rc = idn2_to_ascii_8z(in.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return fail("domain {}: {}", in, idn2_strerror(rc));
  std::string ascii = out ? out : "";
  idn2_free(out);
  return ascii;
}

}  // namespace

Result<std::string> asciiDomain(std::string_view domain) {
  if (isASCII(domain)) return std::string(domain);
  return toALabels(domain);
}

std::string envelopeAddress(std::string_view local, std::string_view domain) {
  auto d = asciiDomain(domain);
  return std::string(local) + "@" + (d ? *d : std::string(domain));
}

std::string headerAddress(std::string_view value) {
  std::string safe = headerSafe(value);
  auto mb = parseMailbox(safe);
  if (!mb) return safe;
  std::string addr = envelopeAddress(mb->Local, mb->Domain);
  if (mb->Name.empty()) return addr;
  // The parsed name is decoded, so it can hold characters the raw value only had in encoded form;
  // it therefore passes headerSafe a second time.
  return encodePhrase(headerSafe(mb->Name)) + " <" + addr + ">";
}

AddressFault checkAddress(std::string_view value, bool withName) {
  value = trimAddress(value);
  if (withName ? !UsableSender(value) : !headerSafeAddress(value)) return AddressFault::NotAnAddress;
  auto mb = parseMailbox(value);
  if (!mb) return AddressFault::NotAnAddress;
  // Calls toALabels and not asciiDomain, which would let an ASCII domain through unchecked. An
  // address with both faults reports the domain.
  if (!toALabels(mb->Domain)) return AddressFault::Domain;
  if (!isASCII(mb->Local)) return AddressFault::NonASCIILocal;
  return AddressFault::None;
}

}  // namespace movantra::email
