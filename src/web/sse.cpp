/*
 * Builds the text of the Datastar server-sent events and writes it to one response. The functions
 * in sse only make text: an event line, its data lines, and the blank line that ends the event.
 * The SSE methods turn down unusable arguments, let those functions make the text and pass it to
 * send, which writes and flushes it. The constructor sends the headers, so an SSE has to exist
 * before any event can go out.
 */
#include "web/sse.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "web/escape.hpp"

namespace movantra::web {
namespace {

// One "data: <key> <line>" per line of value. The stream format ends a line
// at CR, LF or CRLF, so all three split here.
void dataLines(std::string& out, std::string_view key, std::string_view value) {
  // An empty value still gives one data line, and a value ending in a line break gives a last,
  // empty one.
  std::size_t i = 0;
  while (true) {
    auto end = value.find_first_of("\r\n", i);
    out += "data: ";
    out += key;
    out += ' ';
    out += value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    out += '\n';
    if (end == std::string_view::npos) break;
    i = end + 1;
    // CRLF counts as one break. In "a\r\nb" the CR is at 1, so i becomes 2, and the LF there moves
    // it to 3; without this step an empty line would appear between a and b.
    if (value[end] == '\r' && i < value.size() && value[i] == '\n') ++i;
  }
}

// A single-line value such as a selector.
std::string oneLine(std::string_view v) {
  // A break left in the value would end its data line early and the rest would be read as a new
  // field. Each CR or LF becomes one space, so CRLF gives two.
  std::string out(v);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// Outer gives an empty text, so its event carries no mergeMode line and the client's default
// applies. Remove ends there too, but mergeFragments has already turned it into another event.
std::string_view mergeMode(Mode m) {
  switch (m) {
    case Mode::Inner: return "inner";
    case Mode::Replace: return "outer";
    case Mode::Prepend: return "prepend";
    case Mode::Append: return "append";
    case Mode::Before: return "before";
    case Mode::After: return "after";
    default: return {};
  }
}

// The object on one line (dump escapes control characters), or nothing
// when the text is not a JSON object.
std::optional<std::string> compactObject(std::string_view json) {
  // With exceptions off, malformed text gives a discarded value instead of a throw. The ordered
  // type keeps the keys as written.
  auto j = nlohmann::ordered_json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

namespace sse {

std::string mergeFragments(std::string_view html, const PatchOptions& opts) {
  if (opts.mode == Mode::Remove) return removeFragments(opts.selector);
  std::string out;
  // A region's markup is tens of kilobytes: the text is sized once, with a
  // "data: fragments " for each of its lines.
  const auto lines = size_t(std::count(html.begin(), html.end(), '\n')) + 1;
  // 17 is the 16 characters of "data: fragments " plus the line feed; the 96 covers the event
  // line, the labels of selector and mergeMode and the closing blank line, 73 characters at most.
  out.reserve(html.size() + lines * 17 + opts.selector.size() + 96);
  out = "event: datastar-merge-fragments\n";
  if (!opts.selector.empty()) out += "data: selector " + oneLine(opts.selector) + "\n";
  if (auto m = mergeMode(opts.mode); !m.empty()) {
    out += "data: mergeMode ";
    out += m;
    out += '\n';
  }
  dataLines(out, "fragments", html);
  out += '\n';
  return out;
}

std::string removeFragments(std::string_view selector) {
  return "event: datastar-remove-fragments\ndata: selector " + oneLine(selector) + "\n\n";
}

std::string mergeSignals(std::string_view signalsJson, bool onlyIfMissing) {
  auto compact = compactObject(signalsJson);
  // Direct callers get an exception; patch_signals checks the text first and so returns an error
  // instead.
  if (!compact) throw std::invalid_argument("merge signals: want a JSON object");
  std::string out = "event: datastar-merge-signals\n";
  if (onlyIfMissing) out += "data: onlyIfMissing true\n";
  out += "data: signals " + *compact + "\n\n";
  return out;
}

std::string removeSignals(const std::vector<std::string>& paths) {
  std::string out = "event: datastar-remove-signals\n";
  for (const auto& p : paths) out += "data: paths " + oneLine(p) + "\n";
  out += '\n';
  return out;
}

std::string executeScript(std::string_view script, const ScriptOptions& opts) {
  std::string out = "event: datastar-execute-script\n";
  if (!opts.autoRemove) out += "data: autoRemove false\n";
  for (const auto& a : opts.attributes) out += "data: attributes " + oneLine(a) + "\n";
  dataLines(out, "script", script);
  out += '\n';
  return out;
}

}  // namespace sse

SSE::SSE(http::ResponseWriter& w) : w_(w) {
  auto& h = w_.header();
  h.set("Content-Type", "text/event-stream");
  h.set("Cache-Control", "no-cache");
  w_.writeHeader(200);
  w_.flush();
}

Result<void> SSE::send(std::string_view event) {
  // The lock spans write and flush, so events sent from several threads cannot mix their lines.
  std::lock_guard lock(mu_);
  if (w_.write(event) < event.size()) return failKind(std::string(kClientGone), "write event: client gone");
  w_.flush();
  return ok();
}

Result<void> SSE::patch_elements(const TrustedHtml& html, const PatchOptions& opts) {
  if (opts.mode == Mode::Remove && opts.selector.empty()) return fail("patch elements: remove needs a selector");
  return send(sse::mergeFragments(html.str(), opts));
}

Result<void> SSE::remove_elements(std::string_view selector) {
  if (selector.empty()) return fail("remove elements: empty selector");
  return send(sse::removeFragments(selector));
}

Result<void> SSE::patch_signals(std::string_view signalsJson, bool onlyIfMissing) {
  if (!compactObject(signalsJson)) return fail("patch signals: want a JSON object");
  return send(sse::mergeSignals(signalsJson, onlyIfMissing));
}

Result<void> SSE::remove_signals(const std::vector<std::string>& paths) {
  // Without paths the event would name nothing to remove, so nothing is sent and the call
  // succeeds.
  if (paths.empty()) return ok();
  return send(sse::removeSignals(paths));
}

Result<void> SSE::execute_script(std::string_view script, const ScriptOptions& opts) {
  return send(sse::executeScript(script, opts));
}

Result<void> SSE::redirect(std::string_view url) {
  // setTimeout puts the navigation in a later task, after the running script has finished. The URL
  // is sanitized first and then quoted as a script string.
  return execute_script("setTimeout(() => window.location.href = " + jsString(sanitizeURL(url)) + ")");
}

}  // namespace movantra::web
