#pragma once
// The server side of the live protocol: an event stream that patches
// elements and signals, runs scripts and redirects. Every event is written
// and flushed at once. Pages call these and never write event text.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "http/http.hpp"
#include "web/html.hpp"

namespace movantra::web {

// How patched elements land in the page.
enum class Mode {
  Outer,    // morph the element with the same id (default)
  Inner,    // replace the target's content
  Replace,  // replace the target without morphing
  Prepend,
  Append,
  Before,
  After,
  Remove,  // remove the targets of the selector
};

struct PatchOptions {
  std::string selector;  // empty: the element with each fragment's id
  Mode mode = Mode::Outer;
};

struct ScriptOptions {
  bool autoRemove = true;  // remove the script element after it ran
  std::vector<std::string> attributes;  // "type module" (default when empty), ...
};

// Errors of writing to a client that went away have this kind.
inline constexpr std::string_view kClientGone = "client_gone";

class SSE {
 public:
  // Sends the stream's headers and status 200 and flushes them.
  explicit SSE(http::ResponseWriter& w);
  SSE(const SSE&) = delete;
  SSE& operator=(const SSE&) = delete;

  Result<void> patch_elements(const TrustedHtml& html, const PatchOptions& opts = {});
  // Removes the elements that selector matches.
  Result<void> remove_elements(std::string_view selector);
  // signalsJson is a JSON object; it is checked and sent on one line.
  Result<void> patch_signals(std::string_view signalsJson, bool onlyIfMissing = false);
  // Removes signals by path ("a.b").
  Result<void> remove_signals(const std::vector<std::string>& paths);
  Result<void> execute_script(std::string_view script, const ScriptOptions& opts = {});
  // Sends the browser to url (a script setting window.location).
  Result<void> redirect(std::string_view url);
  // Sends an event's text as one of the sse:: functions below made it: a
  // text made once and sent to many streams.
  Result<void> send_event(std::string_view eventText) { return send(eventText); }

 private:
  Result<void> send(std::string_view event);
  http::ResponseWriter& w_;
  std::mutex mu_;
};

// The event texts, for tests and for writers that batch events themselves.
namespace sse {
std::string mergeFragments(std::string_view html, const PatchOptions& opts);
std::string removeFragments(std::string_view selector);
std::string mergeSignals(std::string_view signalsJson, bool onlyIfMissing);
std::string removeSignals(const std::vector<std::string>& paths);
std::string executeScript(std::string_view script, const ScriptOptions& opts);
}  // namespace sse

}  // namespace movantra::web
