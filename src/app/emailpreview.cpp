#include "app/emailpreview.hpp"

#include <string>

#include "core/env.hpp"
#include "email/compose.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "web/html.hpp"

namespace movantra::app {
namespace {

constexpr std::string_view kPreviewStyle =
    "<style>"
    "body{font-family:system-ui,-apple-system,'Segoe UI',sans-serif;font-size:15px;line-height:1.5;margin:2rem;"
    "max-width:56rem;color:#1b1815;}"
    "h1{font-weight:600;}"
    "h2{text-transform:uppercase;font-size:0.8rem;letter-spacing:0.05em;color:#6a645a;margin-top:1.8rem;}"
    "a{display:block;border:1px solid #e7e3d9;border-radius:8px;padding:0.6rem 0.9rem;margin:0.4rem 0;"
    "color:#1f4d3a;text-decoration:none;}"
    "a:hover{background:#f1efe8;}"
    "</style>";

void notFound(http::ResponseWriter& w) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(404);
  w.write("404 page not found\n");
}

void previewIndex(http::Request&, http::ResponseWriter& w) {
  web::Html h;
  h.raw(web::TrustedHtml("<!DOCTYPE html>"));
  h.el("html", {{"lang", "en"}}, [&] {
    h.el("head", {}, [&] {
      h.voidEl("meta", {{"charset", "utf-8"}});
      h.el("title", {}, "Email previews \xE2\x80\x93 Movantra");
      h.raw(web::TrustedHtml(std::string(kPreviewStyle)));
    });
    h.el("body", {}, [&] {
      h.el("h1", {}, "Transactional email previews");
      for (auto lang : i18n::kSupportedLocales) {
        h.el("h2", {}, lang);
        for (const auto& s : email::Samples(lang)) {
          std::string href = "/_email/preview/" + s.Key + "-" + std::string(lang);
          h.el("a", {{"href", web::url(href)}}, [&] {
            h.el("strong", {}, s.Key);
            h.text(" \xE2\x80\x93 ");
            h.el("small", {}, s.message.Subject);
          });
        }
      }
    });
  });
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(200);
  w.write(h.str());
}

void previewOne(http::Request& req, http::ResponseWriter& w) {
  std::string name = req.param("name");
  auto dash = name.rfind('-');
  if (dash == std::string::npos) return notFound(w);
  std::string key = name.substr(0, dash), lang = name.substr(dash + 1);
  if (!i18n::IsSupported(lang)) return notFound(w);
  for (const auto& s : email::Samples(lang)) {
    if (s.Key != key) continue;
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.writeHeader(200);
    w.write(email::BrowserHTML(s.message));
    return;
  }
  notFound(w);
}

}  // namespace

void AddEmailPreviewHandlers(features::ledger::Registry& r) {
  r.route(features::ledger::Place::Preview, "GET", "/_email/preview", previewIndex);
  r.route(features::ledger::Place::Preview, "GET", "/_email/preview/{name}", previewOne);
}

bool EmailPreviewsOn() {
  auto v = processEnv()("MOVANTRA_EMAIL_PREVIEW");
  return v && !v->empty();
}

}  // namespace movantra::app
