#pragma once
// The one outgoing e-mail of the program and the interface that sends it.
// A message has exactly one recipient.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace movantra::email {

// An image that the HTML body refers to as "cid:" + CID.
struct InlineImage {
  std::string CID;          // without angle brackets
  std::string ContentType;  // "image/png"
  std::string Data;         // the image file's bytes
};

struct Message {
  std::string To;       // the "To" header and the one envelope recipient
  std::string Subject;  // before any environment label
  std::string HTML;     // empty: a plain-text message
  std::string Text;
  std::string ReplyTo;          // empty: no Reply-To header
  std::string ListUnsubscribe;  // the header value as it stands ("<url>"); empty: none
  bool ListUnsubscribePost = false;  // with ListUnsubscribe: the one-click header too
  std::vector<InlineImage> Inlines;  // sent only with an HTML body
  bool AutoSubmitted = false;        // "Auto-Submitted: auto-generated": sent by a program, not a person
  // Held by a cap of its sender's own (a listing's buyer inquiries): the
  // mailer's per-recipient cap does not apply to it.
  bool OwnCap = false;
};

class Sender {
 public:
  virtual ~Sender() = default;
  virtual Result<void> Send(const Message& m) = 0;
};

// A plain address fit for a mail header: local@domain, no blanks, no
// control characters (CR and LF above all), no characters that open a
// display name, list or comment, at most 254 bytes.
bool headerSafeAddress(std::string_view addr);

// A sender a message may go out with: an address local@domain
// (headerSafeAddress), alone or in angle brackets after a display name
// ("Movantra <noreply@example.ch>"). Empty text, a bare name or a list is
// not one; without one no mail is sent.
bool UsableSender(std::string_view from);

// The longest prefix of s of at most max bytes that ends on a UTF-8
// character boundary.
std::string_view cutUTF8(std::string_view s, std::size_t max);

}  // namespace movantra::email
