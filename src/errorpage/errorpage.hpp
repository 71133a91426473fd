#pragma once
// The stand-alone 404 and 500 pages and the recovery middleware that turns an
// exception escaping a handler into a logged record and the 500 page.
//
// Both pages take their language from the locale cookie and fall back to
// English; the Localizer of the request is not consulted.
#include <string>
#include <string_view>

#include "http/http.hpp"

namespace movantra::errorpage {

// Writes the 404 page.
void RenderNotFound(http::Request& req, http::ResponseWriter& w);
// Writes the 500 page; its reference is the request id of the active request
// scope (log::RequestScope), none when there is no scope.
void RenderServerError(http::Request& req, http::ResponseWriter& w);
// The page for status: the 404 page for 404, else the server-error page with
// that code and referenceId as its reference (none when empty).
void RenderErrorPage(http::Request& req, http::ResponseWriter& w, int status, const std::string& referenceId);

// Runs next; an exception it lets escape is logged as "request panic" and,
// unless the response has started or the request is a connection upgrade,
// answered with the 500 page.
http::Handler BrandedRecoverer(http::Handler next);

// The markup of the two pages; every text is escaped here.
std::string NotFound(std::string_view lang, std::string_view title, std::string_view eyebrow, std::string_view lead,
                     std::string_view sub, std::string_view backLabel, std::string_view backHref,
                     std::string_view readout);
std::string ServerError(std::string_view lang, std::string_view code, std::string_view title,
                        std::string_view eyebrow, std::string_view lead, std::string_view sub,
                        std::string_view retryLabel, std::string_view retryHref, std::string_view backLabel,
                        std::string_view backHref, std::string_view refLabel, std::string_view requestID);

// "METHOD /path", cut to its first 63 code points and "…" when longer than 64.
std::string requestLine(std::string_view method, std::string_view path);

}  // namespace movantra::errorpage
