#include "errorpage/errorpage.hpp"

#include <fmt/format.h>

#include "i18n/i18n.hpp"
#include "i18n/locale.hpp"
#include "http/middleware.hpp"

namespace movantra::errorpage {

namespace {

using i18n::escapeHTML;

std::string head(std::string_view title, bool noindex) {
  return fmt::format(
      "<head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
      "<meta name=\"color-scheme\" content=\"light dark\">{}"
      "<title>{}</title>"
      "<link rel=\"icon\" href=\"/static/favicon.svg\" type=\"image/svg+xml\">"
      "<link rel=\"icon\" href=\"/static/favicon.ico\" sizes=\"any\">"
      "<link rel=\"preload\" href=\"/static/fonts/playfair-display-latin-wght-normal.woff2\" as=\"font\" "
      "type=\"font/woff2\" crossorigin>"
      "<link rel=\"preload\" href=\"/static/fonts/inter-latin-wght-normal.woff2\" as=\"font\" type=\"font/woff2\" "
      "crossorigin>"
      "<link rel=\"stylesheet\" href=\"/static/movantra.css\"></head>",
      noindex ? "<meta name=\"robots\" content=\"noindex\">" : "", escapeHTML(title));
}

// Only a path of this server may become a link: anything else (an absolute
// or protocol-relative target) links to the start page.
std::string localHref(std::string_view href) {
  if (href.size() >= 1 && href[0] == '/' && (href.size() == 1 || (href[1] != '/' && href[1] != '\\')))
    return std::string(href);
  return "/";
}

// The language of the error pages: the cookie's when supported, else English.
i18n::Localizer pageLocalizer(const http::Request& req) {
  auto lang = i18n::LocaleFromCookie(req);
  return i18n::NewLocalizer(lang ? *lang : "en");
}

void sendHTML(http::ResponseWriter& w, int status, const std::string& body) {
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(status);
  w.write(body);  // a failed write means the client has gone; the status is sent
}

void renderServerError(http::Request& req, http::ResponseWriter& w, int status, const std::string& referenceId) {
  auto loc = pageLocalizer(req);
  auto code = std::to_string(status);
  sendHTML(w, status,
           ServerError(loc.locale(), code, loc.T("servererror.title"), loc.T("servererror.eyebrow"),
                       loc.T("servererror.lead"), loc.T("servererror.sub"), loc.T("servererror.retry"),
                       localHref(req.target), loc.T("servererror.back"), "/", loc.T("servererror.ref"),
                       referenceId));
}

}  // namespace

std::string requestLine(std::string_view method, std::string_view path) {
  std::string line(method);
  line += ' ';
  line += path;
  size_t points = 0, cut = std::string::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (points == 63) cut = i;
    ++points;
  }
  if (points <= 64) return line;
  line.resize(cut);
  return line + "\xE2\x80\xA6";
}

std::string NotFound(std::string_view lang, std::string_view title, std::string_view eyebrow, std::string_view lead,
                     std::string_view sub, std::string_view backLabel, std::string_view backHref,
                     std::string_view readout) {
  return fmt::format(
      "<!doctype html><html lang=\"{}\">{}"
      "<body class=\"sp-body\"><main class=\"sp-inner\">"
      "<span class=\"sp-eyebrow\">{}</span>"
      "<div class=\"sp-code\">404</div>"
      "<p class=\"sp-lead\">{}</p><p class=\"sp-sub\">{}</p>"
      "<div class=\"sp-readout\"><span class=\"sp-readout__lamp\" aria-hidden=\"true\"></span> "
      "<span class=\"sp-readout__path\">{}</span></div>"
      "<div class=\"sp-actions\"><a class=\"btn sp-btn--solid\" href=\"{}\">{}</a></div>"
      "</main></body></html>",
      escapeHTML(lang), head(fmt::format("404 – {} – Movantra", title), false), escapeHTML(eyebrow),
      escapeHTML(lead), escapeHTML(sub), escapeHTML(readout), escapeHTML(localHref(backHref)),
      escapeHTML(backLabel));
}

std::string ServerError(std::string_view lang, std::string_view code, std::string_view title,
                        std::string_view eyebrow, std::string_view lead, std::string_view sub,
                        std::string_view retryLabel, std::string_view retryHref, std::string_view backLabel,
                        std::string_view backHref, std::string_view refLabel, std::string_view requestID) {
  std::string readout;
  if (!requestID.empty())
    readout = fmt::format(
        "<div class=\"sp-readout\"><span class=\"sp-readout__lamp\" aria-hidden=\"true\"></span> "
        "<span class=\"sp-readout__path\">{} · {}</span></div>",
        escapeHTML(refLabel), escapeHTML(requestID));
  return fmt::format(
      "<!doctype html><html lang=\"{}\">{}"
      "<body class=\"sp-body sp-body--error\"><main class=\"sp-inner\">"
      "<span class=\"sp-eyebrow\">{}</span>"
      "<div class=\"sp-code\">{}</div>"
      "<p class=\"sp-lead\">{}</p><p class=\"sp-sub\">{}</p>{}"
      "<div class=\"sp-actions\"><a class=\"btn sp-btn--solid\" href=\"{}\">{}</a> "
      "<a class=\"btn sp-btn--outline\" href=\"{}\">{}</a></div>"
      "</main></body></html>",
      escapeHTML(lang), head(fmt::format("{} – {} – Movantra", code, title), true), escapeHTML(eyebrow),
      escapeHTML(code), escapeHTML(lead), escapeHTML(sub), readout, escapeHTML(localHref(retryHref)),
      escapeHTML(retryLabel), escapeHTML(localHref(backHref)), escapeHTML(backLabel));
}

void RenderNotFound(http::Request& req, http::ResponseWriter& w) {
  auto loc = pageLocalizer(req);
  sendHTML(w, 404,
           NotFound(loc.locale(), loc.T("notfound.title"), loc.T("notfound.eyebrow"), loc.T("notfound.lead"),
                    loc.T("notfound.sub"), loc.T("notfound.back"), "/", requestLine(req.method, req.path)));
}

void RenderServerError(http::Request& req, http::ResponseWriter& w) {
  renderServerError(req, w, 500, http::requestID(req));
}

void RenderErrorPage(http::Request& req, http::ResponseWriter& w, int status, const std::string& referenceId) {
  if (status == 404) return RenderNotFound(req, w);
  renderServerError(req, w, status, referenceId);
}

}  // namespace movantra::errorpage
