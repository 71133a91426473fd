// The route by which a browser test sees that a page's live stream listens:
// GET /test/subscribed?tab=<tab id> answers "yes" once the stream of that tab
// is subscribed to the event bus and "no" before (a page's stream connects
// after the page has loaded). Every other request goes to inner. The harness's waitForLiveSubscription polls it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "http/http.hpp"

namespace movantra::e2e {

inline http::Handler withSubscribedRoute(http::Handler inner, std::function<bool(std::string_view)> subscribed) {
  return [inner = std::move(inner), subscribed = std::move(subscribed)](http::Request& req, http::ResponseWriter& w) {
    if (req.path != "/test/subscribed") return inner(req, w);
    std::string_view q = req.rawQuery;
    constexpr std::string_view kKey = "tab=";
    if (req.method != "GET" || !q.starts_with(kKey) || q.size() == kKey.size() || !subscribed) {
      http::plainText(w, 400, "Bad Request");
      return;
    }
    // Tab ids are ULIDs; any other text is simply no tab that listens.
    http::plainText(w, 200, subscribed(q.substr(kKey.size())) ? "yes" : "no");
  };
}

}  // namespace movantra::e2e
