#include "ai/client.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "core/curl_lazy.hpp"
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "http/middleware.hpp"
#include "log/log.hpp"

namespace movantra::ai {

const ChatErrorTexts kTextCallErrors{
    .marshal = "marshal text request",
    .create = "create text request",
    .transport = "call mistral text",
    .read = "read text response",
    .decode = "decode text response",
    .errorObject = "mistral text error",
    .noChoices = "mistral text returned no choices",
    .status = "mistral text API error",
    .bodyInStatus = true,
};

namespace {

std::mutex configMu;
std::string baseURL = std::string(kDefaultBaseURL);
Timeouts timeouts;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::string body;
  std::size_t limit = 0;
  bool cut = false;
};

size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (len > t->limit - t->body.size()) {
    t->cut = true;
    return 0;  // stops the transfer
  }
  t->body.append(data, len);
  return len;
}

struct Easy {
  CURL* c = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (c) curl_easy_cleanup(c);
  }
};

struct Answer {
  long status = 0;
  std::string body;
};

enum class PostStep { Create, Transport, Read };
struct PostError {
  PostStep step;
  std::string message;
};

// POSTs body as JSON to path below the base URL with the bearer key.
std::expected<Answer, PostError> post(std::string_view path, std::string_view key, const std::string& body,
                                      Duration timeout, std::size_t limit) {
  std::string base = BaseURL();
  if (auto ok = checkBaseURL(base); !ok) return std::unexpected(PostError{PostStep::Create, ok.error().message});
  if (auto ok = checkAPIKey(key); !ok) return std::unexpected(PostError{PostStep::Create, ok.error().message});
  globalInit();
  Easy e;
  if (!e.c) return std::unexpected(PostError{PostStep::Create, "cannot create a transfer"});
  std::string url = base + std::string(path);
  bool https = base.starts_with("https://");
  // Exactly two headers of ours; curl's Accept and Expect go.
  std::string auth = "Authorization: Bearer " + std::string(key);
  e.headers = curl_slist_append(e.headers, "Content-Type: application/json");
  e.headers = curl_slist_append(e.headers, auth.c_str());
  e.headers = curl_slist_append(e.headers, "Accept:");
  e.headers = curl_slist_append(e.headers, "Expect:");
  if (curl_easy_setopt(e.c, CURLOPT_URL, url.c_str()) != CURLE_OK)
    return std::unexpected(PostError{PostStep::Create, "invalid URL"});
  curl_easy_setopt(e.c, CURLOPT_POST, 1L);
  curl_easy_setopt(e.c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(e.c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e.c, CURLOPT_PROTOCOLS_STR, https ? "https" : "http");
  curl_easy_setopt(e.c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e.c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e.c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e.c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count())));
  curl_easy_setopt(e.c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.c, CURLOPT_HTTPHEADER, e.headers);
  Transfer t{.limit = limit};
  curl_easy_setopt(e.c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e.c, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(e.c);
  if (rc == CURLE_WRITE_ERROR && t.cut)
    return std::unexpected(PostError{PostStep::Read, fmt::format("answer larger than {} bytes", limit)});
  if (rc != CURLE_OK) {
    // A failure after the status line arrived is a failure to read the body.
    long status = 0;
    curl_easy_getinfo(e.c, CURLINFO_RESPONSE_CODE, &status);
    bool reading = status != 0 && rc != CURLE_OPERATION_TIMEDOUT;
    return std::unexpected(PostError{reading ? PostStep::Read : PostStep::Transport, curl_easy_strerror(rc)});
  }
  Answer a;
  curl_easy_getinfo(e.c, CURLINFO_RESPONSE_CODE, &a.status);
  a.body = std::move(t.body);
  return a;
}

// Decode failures name what did not fit, like a strict typed decoder.
struct DecodeError {
  std::string message;
};

std::expected<nlohmann::json, DecodeError> parseJSON(std::string_view body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& ex) {
    if (trimSpace(body).empty()) return std::unexpected(DecodeError{"unexpected end of JSON input"});
    return std::unexpected(DecodeError{ex.what()});
  }
}

// The provider's error message: error absent or null gives none; an object
// gives its message (empty when it has none); anything else fails.
std::expected<std::optional<std::string>, DecodeError> errorObject(const nlohmann::json& doc) {
  auto it = doc.find("error");
  if (it == doc.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_object()) return std::unexpected(DecodeError{"cannot decode error: not an object"});
  std::string msg;
  if (auto m = it->find("message"); m != it->end() && !m->is_null()) {
    if (!m->is_string()) return std::unexpected(DecodeError{"cannot decode error.message: not a string"});
    msg = m->get<std::string>();
  }
  return std::optional<std::string>(msg);
}

// A string member, "" when absent or null.
std::expected<std::string, DecodeError> stringMember(const nlohmann::json& obj, std::string_view key,
                                                     std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(DecodeError{fmt::format("cannot decode {}: not a string", where)});
  return it->get<std::string>();
}

struct ChatAnswer {
  std::optional<std::string> error;
  std::vector<std::string> contents;  // one per choice
};

std::expected<ChatAnswer, DecodeError> decodeChat(std::string_view body) {
  auto doc = MOVANTRA_TRY(parseJSON(body));
  if (doc.is_null()) return ChatAnswer{};
  if (!doc.is_object()) return std::unexpected(DecodeError{"cannot decode answer: not an object"});
  ChatAnswer a;
  auto err = MOVANTRA_TRY(errorObject(doc));
  a.error = err;
  if (auto it = doc.find("choices"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(DecodeError{"cannot decode choices: not an array"});
    for (const auto& c : *it) {
      if (c.is_null()) {
        a.contents.emplace_back();
        continue;
      }
      if (!c.is_object()) return std::unexpected(DecodeError{"cannot decode choices: not an object"});
      std::string content;
      if (auto m = c.find("message"); m != c.end() && !m->is_null()) {
        if (!m->is_object()) return std::unexpected(DecodeError{"cannot decode choices.message: not an object"});
        auto s = MOVANTRA_TRY(stringMember(*m, "content", "choices.message.content"));
        content = std::move(s);
      }
      a.contents.push_back(std::move(content));
    }
  }
  return a;
}

struct OCRAnswer {
  std::optional<std::string> error;
  struct Page {
    int64_t index = 0;
    std::string markdown;
  };
  std::vector<Page> pages;
};

std::expected<OCRAnswer, DecodeError> decodeOCR(std::string_view body) {
  auto doc = MOVANTRA_TRY(parseJSON(body));
  if (doc.is_null()) return OCRAnswer{};
  if (!doc.is_object()) return std::unexpected(DecodeError{"cannot decode answer: not an object"});
  OCRAnswer a;
  auto err = MOVANTRA_TRY(errorObject(doc));
  a.error = err;
  if (auto it = doc.find("pages"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(DecodeError{"cannot decode pages: not an array"});
    for (const auto& p : *it) {
      OCRAnswer::Page page;
      if (!p.is_null()) {
        if (!p.is_object()) return std::unexpected(DecodeError{"cannot decode pages: not an object"});
        if (auto i = p.find("index"); i != p.end() && !i->is_null()) {
          if (!i->is_number_integer()) return std::unexpected(DecodeError{"cannot decode pages.index: not an integer"});
          page.index = i->get<int64_t>();
        }
        auto md = MOVANTRA_TRY(stringMember(p, "markdown", "pages.markdown"));
        page.markdown = std::move(md);
      }
      a.pages.push_back(std::move(page));
    }
  }
  return a;
}

// The detail of a status other than 200.
std::string statusDetail(long status, const std::optional<std::string>& error, std::string_view body,
                         bool withBody) {
  if (error && !error->empty()) return *error;
  if (withBody && !body.empty()) return fmt::format("HTTP {}: {}", status, excerpt(body));
  return fmt::format("HTTP {}", status);
}

}  // namespace

void SetBaseURL(std::string_view url) {
  std::string u(trimSpace(url));
  while (!u.empty() && u.back() == '/') u.pop_back();
  std::lock_guard lock(configMu);
  baseURL = u.empty() ? std::string(kDefaultBaseURL) : u;
}

std::string BaseURL() {
  std::lock_guard lock(configMu);
  return baseURL;
}

Result<void> checkBaseURL(std::string_view url) {
  globalInit();
  CURLU* u = curl_url();
  if (!u) return fail("invalid LLM base URL");
  std::string text(url);
  std::string scheme, host;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) scheme = part;
    curl_free(part);
    part = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) host = part;
    curl_free(part);
  }
  curl_url_cleanup(u);
  if (scheme == "https" && !host.empty()) return ok();
  if (scheme == "http") {
    std::string h = host;
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h == "localhost" || http::isLoopbackIP(h)) return ok();
    return fail("LLM base URL must use https outside loopback");
  }
  return fail("invalid LLM base URL");
}

void SetTimeouts(Timeouts t) {
  std::lock_guard lock(configMu);
  timeouts = t;
}

Timeouts CurrentTimeouts() {
  std::lock_guard lock(configMu);
  return timeouts;
}

Result<void> checkAPIKey(std::string_view key) {
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7f) return fail("api key holds a control character");
  return ok();
}

std::string excerpt(std::string_view s, std::size_t n) {
  std::size_t chars = 0, i = 0;
  while (i < s.size() && chars < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    if (i + len > s.size()) len = 1;
    i += len;
    ++chars;
  }
  return std::string(s.substr(0, i));
}

std::string stripJSONFences(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (s.size() < 3 || !s.starts_with("```")) return std::string(s);
  if (auto nl = s.find('\n'); nl != std::string_view::npos) s.remove_prefix(nl + 1);
  if (s.size() >= 3 && s.ends_with("```")) s.remove_suffix(3);
  return std::string(trimSpace(s));
}

Result<std::string> chatCompletion(const ChatErrorTexts& texts, std::string_view key, std::string_view model,
                                   std::string_view content, int maxTokens, Duration timeout) {
  std::string body;
  try {
    nlohmann::ordered_json req;
    req["model"] = model;
    req["messages"] = nlohmann::ordered_json::array({{{"role", "user"}, {"content", content}}});
    req["response_format"] = {{"type", "json_object"}};
    req["max_tokens"] = maxTokens;
    body = req.dump();
  } catch (const nlohmann::json::exception& ex) {
    return fail("{}: {}", texts.marshal, ex.what());
  }
  auto answer = post("/v1/chat/completions", key, body, timeout, kMaxChatAnswer);
  if (!answer) {
    const auto& e = answer.error();
    std::string_view prefix = e.step == PostStep::Create ? texts.create
                              : e.step == PostStep::Transport ? texts.transport
                                                              : texts.read;
    return fail("{}: {}", prefix, e.message);
  }
  auto decoded = decodeChat(answer->body);
  if (!decoded)
    return fail("{} (HTTP {}): {} (body: {})", texts.decode, answer->status, decoded.error().message,
                excerpt(answer->body));
  if (decoded->error && texts.errorObjectFirst) return fail("{}: {}", texts.errorObject, *decoded->error);
  if (answer->status == 200) {
    if (decoded->error) return fail("{}: {}", texts.errorObject, *decoded->error);
    if (decoded->contents.empty()) return fail("{}", texts.noChoices);
    return std::move(decoded->contents.front());
  }
  return fail("{}: {}", texts.status,
              statusDetail(answer->status, decoded->error, answer->body, texts.bodyInStatus));
}

Result<std::string> callMistralText(std::string_view key, std::string_view model, std::string_view prompt) {
  auto text = MOVANTRA_TRY(chatCompletion(kTextCallErrors, key, model, prompt, 512, CurrentTimeouts().Text));
  return stripJSONFences(text);
}

Result<std::string> callMistralOCR(std::string_view key, std::string_view docType, std::string_view imageURL,
                                   std::string_view documentURL) {
  std::string body;
  try {
    nlohmann::ordered_json doc;
    doc["type"] = docType;
    if (!imageURL.empty()) doc["image_url"] = imageURL;
    if (!documentURL.empty()) doc["document_url"] = documentURL;
    nlohmann::ordered_json req;
    req["model"] = kOCRModel;
    req["document"] = std::move(doc);
    body = req.dump();
  } catch (const nlohmann::json::exception& ex) {
    return fail("marshal OCR request: {}", ex.what());
  }
  auto answer = post("/v1/ocr", key, body, CurrentTimeouts().OCR, kMaxOCRAnswer);
  if (!answer) {
    const auto& e = answer.error();
    std::string_view prefix = e.step == PostStep::Create ? "create OCR request"
                              : e.step == PostStep::Transport ? "call mistral OCR"
                                                              : "read OCR response";
    return fail("{}: {}", prefix, e.message);
  }
  auto decoded = decodeOCR(answer->body);
  if (!decoded)
    return fail("decode OCR response (HTTP {}): {} (body: {})", answer->status, decoded.error().message,
                excerpt(answer->body));
  if (answer->status != 200)
    return fail("mistral OCR API error: {}", statusDetail(answer->status, decoded->error, answer->body, true));
  if (decoded->error) return fail("mistral OCR error: {}", *decoded->error);
  if (decoded->pages.empty()) return fail("mistral OCR returned no pages");
  std::string out;
  for (const auto& p : decoded->pages) {
    if (p.markdown.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += fmt::format("<!-- page {} -->\n", p.index + 1);
    out += p.markdown;
  }
  return out;
}

void ConfigureBaseURL(std::string_view url, std::string_view builtIn) {
  if (auto ok = url == builtIn ? Result<void>{} : checkBaseURL(url); !ok)
    log::Warn("ai: the LLM base URL is refused; AI calls will fail", {{"error", ok.error()}});
  SetBaseURL(url);
}

}  // namespace movantra::ai
