#pragma once
// The bytes of one message: RFC 5322 headers over a MIME body, CR LF line
// ends throughout. The body is text/plain alone, multipart/alternative
// (text, then HTML), or multipart/related holding the alternative and the
// inline images.
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "email/message.hpp"

namespace movantra::email {

// Renders m with the From header from; now gives the Date header in the
// local time zone. Fails only when the random source fails.
Result<std::string> RenderMIME(std::string_view from, std::chrono::system_clock::time_point now, const Message& m);

// "[label] subject", unless the label is empty or names production
// ("prod", "production", in any case).
std::string prefixSubject(std::string_view label, std::string_view subject);

// text without CR and LF.
std::string headerSafe(std::string_view text);

// The bare address of a From value with one RFC 5322 address (a display
// name allowed), or an empty text when it holds none.
std::string parseAddress(std::string_view from);

// The subject as it stands when it is printable ASCII (tabs allowed), else
// RFC 2047 "Q" encoded words in utf-8 of at most 75 characters each,
// separated by blanks and split only between characters.
std::string encodeHeaderText(std::string_view text);

// A display name for an address header: as it stands when it is ASCII
// words, a quoted string when it holds other ASCII, else encoded words that
// use only the characters a phrase allows.
std::string encodePhrase(std::string_view name);

// "Mon, 05 Jan 2026 15:15:00 +0100" in the local time zone.
std::string formatDate(std::chrono::system_clock::time_point t);

// Quoted-printable text with CR LF line ends and a closing CR LF.
std::string writeQP(std::string_view text);

// Base64 in lines of 76 characters, each ended by CR LF, and one more CR LF.
std::string writeBase64(std::string_view data);

// The domain of the Message-ID taken from a From value, in A-labels; a
// .local name when it holds none.
std::string messageIDDomain(std::string_view from);
inline constexpr std::string_view kFallbackMessageIDDomain = "movantra.local";

}  // namespace movantra::email
