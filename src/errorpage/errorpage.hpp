#pragma once
// The stand-alone 404 and 500 pages. RenderErrorPage is the renderer of the
// recovery middleware (edge::BrandedRecoverer), RenderNotFound the router's
// handler for paths that match nothing.
//
// Both pages take their language from the locale cookie and fall back to
// English; the Localizer of the request is not consulted.
#include <string>
#include <string_view>

#include "http/http.hpp"

namespace movantra::errorpage {

// Writes the 404 page.
void RenderNotFound(http::Request& req, http::ResponseWriter& w);
// Writes the 500 page; its reference is the request's id (none when the
// request got none).
void RenderServerError(http::Request& req, http::ResponseWriter& w);
// The page for status: the 404 page for 404, else the server-error page with
// that code and referenceId as its reference (none when empty).
void RenderErrorPage(http::Request& req, http::ResponseWriter& w, int status, const std::string& referenceId);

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
