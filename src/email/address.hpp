#pragma once
// Addresses as mail servers take them: international domain names go out as
// A-labels (xn--), display names outside ASCII as RFC 2047 encoded words,
// and a local part outside ASCII only to a server that offers SMTPUTF8.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace movantra::email {

// One mailbox of a header value: "Name <local@domain>" or a bare address.
struct Mailbox {
  std::string Name;  // decoded; empty without one
  std::string Local;
  std::string Domain;
};

// The one mailbox of value (RFC 5322, a display name allowed), or nothing
// when it holds none, several or one without a domain.
std::optional<Mailbox> parseMailbox(std::string_view value);

// The domain in A-labels (IDNA 2008 with the UTS 46 mapping); an ASCII
// domain as it stands. An error where libidn2 refuses the name.
Result<std::string> asciiDomain(std::string_view domain);

bool isASCII(std::string_view s);

// local@domain with the domain in A-labels; the text as it stands when its
// domain is refused.
std::string envelopeAddress(std::string_view local, std::string_view domain);

// A mailbox for a header: the name as a quoted string or encoded words, the
// domain in A-labels. Values that hold no one mailbox stay as they are,
// without line breaks.
std::string headerAddress(std::string_view value);

// Why an address typed into a form is not one the mailer can use.
enum class AddressFault {
  None,
  NotAnAddress,   // no single local@domain
  Domain,         // a domain name libidn2 refuses
  NonASCIILocal,  // most mail servers refuse a local part outside ASCII
};

// withName: "Name <local@domain>" is allowed too (a sender); else only a
// bare address.
AddressFault checkAddress(std::string_view value, bool withName);

}  // namespace movantra::email
