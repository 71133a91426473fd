#pragma once
// The client of the language-model provider: the OCR call, the chat
// completion behind the extractions and the plain text call. Every call is
// synchronous, bounded by its own time-out and never by a caller's
// cancellation, and builds its own transfer, so any number may run at once.
//
//   ai::SetBaseURL(cfg.LLMBaseURL);                       // once at start
//   auto text = ai::callMistralText(key, "mistral-small-latest", prompt);
//   auto md = ai::callMistralOCR(key, "image_url", "data:image/jpeg;base64," + b64, "");
//
// The key travels only in the Authorization header; it never appears in an
// error text or a log record. The base URL must be HTTPS, or plain HTTP to a
// loopback host (a stand-in provider in tests). Redirects are not followed
// and TLS peers are verified.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/duration.hpp"
#include "core/error.hpp"

namespace movantra::ai {

inline constexpr std::string_view kDefaultBaseURL = "https://api.mistral.ai";
inline constexpr std::string_view kOCRModel = "mistral-ocr-latest";
inline constexpr std::string_view kChatModel = "mistral-small-latest";

// Answers longer than these are refused rather than read.
inline constexpr std::size_t kMaxOCRAnswer = std::size_t(16) << 20;
inline constexpr std::size_t kMaxChatAnswer = std::size_t(1) << 20;

struct Timeouts {
  Duration OCR = std::chrono::seconds(90);
  Duration Extract = std::chrono::seconds(60);
  Duration Text = std::chrono::seconds(30);
};

// The provider's base URL for every later call (trailing slashes dropped);
// an empty text restores the default.
void SetBaseURL(std::string_view url);
std::string BaseURL();
// ok() for an https URL, or an http URL whose host is loopback.
Result<void> checkBaseURL(std::string_view url);
// The start-up's SetBaseURL: url is checked unless it is builtIn (checking
// that would load the HTTP client library at every start); a refused one is
// logged and set all the same, so that AI calls fail.
void ConfigureBaseURL(std::string_view url, std::string_view builtIn);
// The limits of the three kinds of call; tests shorten them.
void SetTimeouts(Timeouts t);
Timeouts CurrentTimeouts();

// ok() unless the key holds a control character (it would break the header).
Result<void> checkAPIKey(std::string_view key);

// The words of one chat call's error texts.
struct ChatErrorTexts {
  std::string_view marshal;      // "marshal text request"
  std::string_view create;       // "create text request"
  std::string_view transport;    // "call mistral text"
  std::string_view read;         // "read text response"
  std::string_view decode;       // "decode text response"
  std::string_view errorObject;  // "mistral text error"
  std::string_view noChoices;    // "mistral text returned no choices"
  std::string_view status;       // "mistral text API error"
  bool bodyInStatus = true;      // false: "HTTP %d" alone after a status without an error object
  bool errorObjectFirst = false;  // true: an error object fails as errorObject whatever the status
};
extern const ChatErrorTexts kTextCallErrors;

// One chat completion: a single user message with content, the JSON-object
// response format and max_tokens; the first choice's content.
Result<std::string> chatCompletion(const ChatErrorTexts& texts, std::string_view key, std::string_view model,
                                   std::string_view content, int maxTokens, Duration timeout);

// The prompt as the one user message, 512 tokens, 30 s; the answer without
// its code fence.
Result<std::string> callMistralText(std::string_view key, std::string_view model, std::string_view prompt);

// The document read as page-marked markdown: "<!-- page N -->\n" and the
// page's text for every page with text, joined by an empty line. docType is
// "document_url" (a PDF data URL in documentURL) or "image_url" (a JPEG data
// URL in imageURL).
Result<std::string> callMistralOCR(std::string_view key, std::string_view docType, std::string_view imageURL,
                                   std::string_view documentURL);

// The text trimmed and without one enclosing code fence: a first line that
// opens with three backticks goes (with any language word), and three
// closing backticks at the end go.
std::string stripJSONFences(std::string_view text);

// At most the first n characters of s (whole UTF-8 sequences).
std::string excerpt(std::string_view s, std::size_t n = 200);

}  // namespace movantra::ai
