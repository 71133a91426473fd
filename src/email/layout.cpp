// The branded layout of every transactional e-mail: an XHTML document in
// table layout with inline styles (mail clients ignore most style sheets),
// written with the escaping HTML writer. The Outlook-only markup (conditional
// comments, the VML button) is fixed text with escaped values.
#include <string>

#include "email/compose.hpp"
#include "web/escape.hpp"
#include "web/html.hpp"

namespace movantra::email {
namespace {

constexpr std::string_view kDoctype =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n";

constexpr std::string_view kOutlookDPI =
    "<!--[if mso]><noscript><xml><o:OfficeDocumentSettings><o:AllowPNG/><o:PixelsPerInch>96</o:PixelsPerInch>"
    "</o:OfficeDocumentSettings></xml></noscript><![endif]-->";

constexpr std::string_view kFontText = "Arial,Helvetica,sans-serif";
constexpr std::string_view kFontHead = "Georgia,'Times New Roman',serif";

// The dark-mode colours by class. The item boxes keep their coloured left
// border, so the panel rule recolours the other three sides only.
constexpr std::string_view kDarkRules[][2] = {
    {".bg-page", "background-color:#14130f !important;"},
    {".bg-card", "background-color:#1c1b16 !important;"},
    {".ink", "color:#ece8df !important;"},
    {".body", "color:#cfc9bd !important;"},
    {".muted", "color:#a39d90 !important;"},
    {".faint", "color:#8f887c !important;"},
    {".brd", "border-color:#2c2a24 !important;"},
    {".hr", "border-color:#2c2a24 !important;"},
    {".panel-n",
     "background-color:#232219 !important;border-top-color:#3a3830 !important;"
     "border-right-color:#3a3830 !important;border-bottom-color:#3a3830 !important;"},
    {".crit", "color:#f2998f !important;"},
    {"a", "color:#6fb894 !important;"},
};

std::string styleBlock() {
  std::string css =
      "a{color:#1f4d3a;}\n"
      "@media only screen and (max-width:600px){"
      ".container{width:100% !important;max-width:100% !important;}"
      ".px{padding-left:24px !important;padding-right:24px !important;}"
      ".btn-a{display:block !important;}}\n"
      "@media (prefers-color-scheme:dark){";
  for (const auto& r : kDarkRules) css += std::string(r[0]) + "{" + std::string(r[1]) + "}";
  css += "}\n";
  // Outlook's dark mode marks the document instead of answering the query.
  for (std::string_view attr : {"[data-ogsc]", "[data-ogsb]"})
    for (const auto& r : kDarkRules) css += std::string(attr) + " " + std::string(r[0]) + "{" + std::string(r[1]) + "}";
  return "<style type=\"text/css\">\n" + css + "\n</style>";
}

// Hidden preview text: the preheader and filler that keeps clients from
// pulling body text into the preview (figure space, zero-width no-break
// space, ten combining grapheme joiners).
constexpr std::string_view kPreheaderFill =
    "\xE2\x80\x87\xEF\xBB\xBF\xCD\x8F\xCD\x8F\xCD\x8F\xCD\x8F\xCD\x8F\xCD\x8F\xCD\x8F\xCD\x8F\xCD\x8F\xCD\x8F";

std::string style(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

void writeItems(web::Html& h, const Email& e) {
  for (const DigestItem& it : e.Items) {
    std::string box = style({"background-color:#f1efe8;border-left:3px solid ", it.Overdue ? "#b3261e" : "#b6792a",
                             ";border-radius:4px;padding:12px 16px;"});
    h.el("table", {{"role", "presentation"}, {"width", "100%"}, {"cellpadding", "0"}, {"cellspacing", "0"},
                   {"border", "0"}, {"style", "margin:0 0 10px;"}},
         [&] {
           h.el("tr", {}, [&] {
             h.el("td", {{"class", "panel-n"}, {"style", box}}, [&] {
               h.el("p", {{"class", "ink"},
                          {"style", style({"margin:0;font-family:", kFontText, ";font-size:15px;line-height:1.4;"
                                                                               "color:#1b1815;"})}},
                    [&] {
                      h.el("strong", {}, it.Car);
                      h.text(" \xE2\x80\x93 ");
                      h.text(it.Item);
                      if (it.Overdue && !e.OverdueLabel.empty()) {
                        h.text(" ");
                        h.el("span",
                             {{"class", "crit"},
                              {"style", style({"font-family:", kFontText,
                                               ";font-size:11px;font-weight:bold;text-transform:uppercase;"
                                               "letter-spacing:0.04em;color:#b3261e;"})}},
                             e.OverdueLabel);
                      }
                    });
               h.el("p", {{"class", "muted"},
                          {"style", style({"margin:4px 0 0;font-family:", kFontText,
                                           ";font-size:13px;line-height:1.4;color:#6a645a;"})}},
                    it.Detail);
             });
           });
         });
  }
}

void writeButton(web::Html& h, const Button& b) {
  std::string href = web::sanitizeURL(b.URL);
  // Outlook draws the rounded VML shape; the others the styled link.
  std::string vml =
      "<!--[if mso]><v:roundrect xmlns:v=\"urn:schemas-microsoft-com:vml\" "
      "xmlns:w=\"urn:schemas-microsoft-com:office:word\" href=\"" +
      web::escapeHTML(href) +
      "\" style=\"height:48px;v-text-anchor:middle;width:300px;\" arcsize=\"16%\" strokecolor=\"" +
      web::escapeHTML(b.MSOStroke) + "\" fillcolor=\"" + web::escapeHTML(b.Fill) +
      "\"><w:anchorlock/><center style=\"color:#faf9f5;font-family:Arial,sans-serif;font-size:16px;"
      "font-weight:bold;\">" +
      web::escapeHTML(b.Label) + "</center></v:roundrect><![endif]--><!--[if !mso]><!-->";
  h.el("table", {{"role", "presentation"}, {"cellpadding", "0"}, {"cellspacing", "0"}, {"border", "0"},
                 {"style", "margin:28px 0 8px;"}},
       [&] {
         h.el("tr", {}, [&] {
           h.el("td", {}, [&] {
             h.raw(web::TrustedHtml(vml));
             h.el("a",
                  {{"class", "btn-a"},
                   {"href", web::url(b.URL)},
                   {"style", style({"display:inline-block;background-color:", b.Fill,
                                    ";border-radius:8px;color:#faf9f5;font-family:", kFontText,
                                    ";font-size:16px;font-weight:bold;line-height:20px;padding:14px 32px;"
                                    "text-decoration:none;text-align:center;"})}},
                  b.Label);
             h.raw(web::TrustedHtml("<!--<![endif]-->"));
           });
         });
       });
}

void writeCard(web::Html& h, const Email& e) {
  h.el("tr", {}, [&] {
    h.el("td", {{"class", "px bg-card brd"},
                {"style",
                 "background-color:#ffffff;border-left:1px solid #e7e3d9;border-right:1px solid #e7e3d9;"
                 "padding:40px;"}},
         [&] {
           h.el("h1", {{"class", "ink"},
                       {"style", style({"margin:0 0 18px;font-family:", kFontHead,
                                        ";font-size:26px;line-height:1.25;font-weight:normal;color:#1b1815;"})}},
                e.Heading);
           for (const auto& p : e.Intro)
             h.el("p", {{"class", "body"},
                        {"style", style({"margin:0 0 16px;font-family:", kFontText,
                                         ";font-size:16px;line-height:1.6;color:#3a352e;"})}},
                  p);
           if (e.Panel) {
             h.el("table", {{"role", "presentation"}, {"width", "100%"}, {"cellpadding", "0"}, {"cellspacing", "0"},
                            {"border", "0"}, {"style", "margin:8px 0 0;"}},
                  [&] {
                    h.el("tr", {}, [&] {
                      h.el("td",
                           {{"class", "panel-n"},
                            {"style", style({"background-color:", e.Panel->BG, ";border:1px solid ", e.Panel->Border,
                                             ";border-radius:8px;padding:14px 18px;font-family:", kFontText,
                                             ";font-size:14px;line-height:1.5;color:#3a352e;"})}},
                           e.Panel->Text);
                    });
                  });
           }
           if (!e.Items.empty()) writeItems(h, e);
           if (e.Button) writeButton(h, *e.Button);
           for (const auto& p : e.Outro)
             h.el("p", {{"class", "muted"},
                        {"style", style({"margin:16px 0 0;font-family:", kFontText,
                                         ";font-size:14px;line-height:1.5;color:#6a645a;"})}},
                  p);
         });
  });
}

void writeFooter(web::Html& h, const Email& e) {
  auto small = style({"margin:8px 0 0;font-family:", kFontText, ";font-size:12px;line-height:1.5;color:#9a9284;"});
  h.el("tr", {}, [&] {
    h.el("td", {{"class", "px bg-card brd"},
                {"style",
                 "background-color:#ffffff;border:1px solid #e7e3d9;border-top:0;border-radius:0 0 14px 14px;"
                 "padding:28px 40px;"}},
         [&] {
           h.el("div", {{"class", "hr"}, {"style", "border-top:1px solid #e7e3d9;height:1px;line-height:1px;margin:0 0 20px;"}},
                [&] { h.raw(web::TrustedHtml("&#160;")); });
           h.el("p", {{"style", style({"margin:0;font-family:", kFontHead, ";font-size:15px;color:#1f4d3a;"})}},
                "Movantra");
           h.el("p", {{"class", "muted"},
                      {"style", style({"margin:4px 0 0;font-family:", kFontText, ";font-size:13px;color:#8a8377;"})}},
                e.Tagline);
           if (!e.FooterReason.empty()) h.el("p", {{"class", "faint"}, {"style", small}}, e.FooterReason);
           if (!e.FooterAutomated.empty()) h.el("p", {{"class", "faint"}, {"style", small}}, e.FooterAutomated);
           if (!e.UnsubscribeURL.empty())
             h.el("p", {{"class", "faint"}, {"style", small}}, [&] {
               h.el("a", {{"href", web::url(e.UnsubscribeURL)}, {"style", "color:#9a9284;text-decoration:underline;"}},
                    e.UnsubscribeLabel);
             });
         });
  });
}

}  // namespace

std::string renderLayout(const Email& e) {
  web::Html h;
  h.raw(web::TrustedHtml(std::string(kDoctype)));
  h.open("html", {{"xmlns", "http://www.w3.org/1999/xhtml"},
                  {"xmlns:v", "urn:schemas-microsoft-com:vml"},
                  {"xmlns:o", "urn:schemas-microsoft-com:office:office"},
                  {"lang", e.Lang},
                  {"xml:lang", e.Lang}});
  h.el("head", {}, [&] {
    h.voidEl("meta", {{"http-equiv", "Content-Type"}, {"content", "text/html; charset=UTF-8"}});
    h.voidEl("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1.0"}});
    h.voidEl("meta", {{"name", "x-apple-disable-message-reformatting"}});
    h.voidEl("meta", {{"name", "format-detection"}, {"content", "telephone=no, date=no, address=no, email=no"}});
    h.voidEl("meta", {{"name", "color-scheme"}, {"content", "light dark"}});
    h.voidEl("meta", {{"name", "supported-color-schemes"}, {"content", "light dark"}});
    h.el("title", {}, e.Heading);
    h.raw(web::TrustedHtml(std::string(kOutlookDPI)));
    h.raw(web::TrustedHtml(styleBlock()));
  });
  h.el("body", {{"class", "bg-page"}, {"style", "margin:0;padding:0;background-color:#faf9f5;"}}, [&] {
    h.el("div", {{"class", "faint"},
                 {"style",
                  "display:none;font-size:1px;line-height:1px;max-height:0;max-width:0;opacity:0;overflow:hidden;"
                  "mso-hide:all;color:#faf9f5;"}},
         [&] {
           h.text(e.Preheader);
           h.text(kPreheaderFill);
         });
    h.el("table", {{"role", "presentation"}, {"class", "bg-page"}, {"width", "100%"}, {"cellpadding", "0"},
                   {"cellspacing", "0"}, {"border", "0"}, {"style", "background-color:#faf9f5;"}},
         [&] {
           h.el("tr", {}, [&] {
             h.el("td", {{"align", "center"}, {"style", "padding:32px 0;"}}, [&] {
               h.el("table", {{"role", "presentation"}, {"class", "container"}, {"width", "600"}, {"cellpadding", "0"},
                              {"cellspacing", "0"}, {"border", "0"}, {"style", "width:600px;max-width:600px;"}},
                    [&] {
                      // The header band with the logo and the product name.
                      h.el("tr", {}, [&] {
                        h.el("td", {{"class", "px"},
                                    {"style", "background-color:#1f4d3a;border-radius:14px 14px 0 0;padding:22px 40px;"}},
                             [&] {
                               h.el("table", {{"role", "presentation"}, {"cellpadding", "0"}, {"cellspacing", "0"},
                                              {"border", "0"}},
                                    [&] {
                                      h.el("tr", {}, [&] {
                                        h.el("td", {{"style", "vertical-align:middle;"}}, [&] {
                                          h.voidEl("img", {{"src", "cid:" + e.LogoCID},
                                                           {"width", "36"},
                                                           {"height", "36"},
                                                           {"alt", "Movantra"},
                                                           {"style",
                                                            "display:block;width:36px;height:36px;border:0;"
                                                            "border-radius:8px;"}});
                                        });
                                        h.el("td", {{"style",
                                                     style({"vertical-align:middle;padding-left:12px;font-family:",
                                                            kFontHead, ";font-size:22px;color:#faf9f5;"})}},
                                             "Movantra");
                                      });
                                    });
                             });
                      });
                      writeCard(h, e);
                      writeFooter(h, e);
                    });
             });
           });
         });
  });
  h.close("html");
  return h.str();
}

std::string renderText(const Email& e) {
  std::string t = e.Heading + "\n\n";
  for (const auto& p : e.Intro) t += p + "\n\n";
  if (e.Panel) t += e.Panel->Text + "\n\n";
  for (const auto& it : e.Items) {
    t += "\xE2\x80\xA2 " + it.Car + " \xE2\x80\x93 " + it.Item;
    if (it.Overdue && !e.OverdueLabel.empty()) t += " (" + e.OverdueLabel + ")";
    t += "\n  " + it.Detail + "\n";
  }
  if (!e.Items.empty()) t += "\n";
  if (e.Button) t += e.Button->Label + ":\n" + e.Button->URL + "\n\n";
  for (const auto& p : e.Outro) t += p + "\n\n";
  t += "--\nMovantra\n" + e.Tagline + "\n";
  if (!e.FooterReason.empty()) t += e.FooterReason + "\n";
  if (!e.FooterAutomated.empty()) t += e.FooterAutomated + "\n";
  if (!e.UnsubscribeURL.empty()) t += e.UnsubscribeLabel + ": " + e.UnsubscribeURL + "\n";
  return t;
}

}  // namespace movantra::email
