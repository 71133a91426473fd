#include <gtest/gtest.h>

#include <set>

#include "catalog.hpp"
#include "web/widgets.hpp"

namespace movantra::web {
namespace {

using testing::CatalogText;

template <class F>
std::string html(F&& f) {
  Html h;
  f(h);
  return h.str();
}

TEST(Catalogue, EveryLanguageHasTheSameKeys) {
  CatalogText de("de");
  std::set<std::string> want;
  for (const auto& [k, v] : de.messages()) want.insert(k);
  for (const char* key : {"common.close", "common.cancel", "common.delete", "ai.disclaimer.sent",
                          "ai.disclaimer.cross_border", "ai.disclaimer.manage", "ai.disabled_hint.prefix",
                          "ai.disabled_hint.link", "ai.provider.unknown", "ai.purpose.ocr"})
    EXPECT_TRUE(want.contains(key)) << key;
  for (const char* lang : {"fr", "it", "en"}) {
    CatalogText text(lang);
    std::set<std::string> got;
    for (const auto& [k, v] : text.messages()) got.insert(k);
    EXPECT_EQ(got, want) << lang;
  }
}

TEST(Icons, IconAndIconClass) {
  EXPECT_EQ(html([](Html& h) { Icon(h, "car"); }),
            "<svg class=\"icon\" aria-hidden=\"true\" focusable=\"false\"><use href=\"/static/icons.svg#i-car\"></use></svg>");
  EXPECT_EQ(html([](Html& h) { IconClass(h, "trophy", "icon--xl"); }),
            "<svg class=\"icon icon--xl\" aria-hidden=\"true\" focusable=\"false\"><use href=\"/static/icons.svg#i-trophy\"></use></svg>");
  // A name is never more than a fragment of the sprite's URL.
  EXPECT_EQ(html([](Html& h) { Icon(h, "x\"><script>"); }),
            "<svg class=\"icon\" aria-hidden=\"true\" focusable=\"false\"><use href=\"/static/icons.svg#i-x%22%3E%3Cscript%3E\"></use></svg>");
}

TEST(Toasts, PlainToastHasTextAndCloseOnly) {
  CatalogText en("en");
  std::string got = html([&](Html& h) { Toast(h, {.ID = "action-toast-1", .Text = "Saved <b>&</b>"}, en); });
  EXPECT_EQ(got,
            "<div id=\"action-toast-1\" class=\"toast\" role=\"status\" data-on-load=\"setTimeout(() =&gt; ctx.el.remove(), 12000)\">"
            "<p class=\"toast__text\">Saved &lt;b&gt;&amp;&lt;/b&gt;</p>"
            "<button type=\"button\" class=\"btn btn--icon toast__close\" aria-label=\"Close\" "
            "data-on-click=\"ctx.el.closest(&#39;.toast&#39;).remove()\"><span aria-hidden=\"true\">×</span></button></div>");
}

TEST(Toasts, IconAndActionButton) {
  CatalogText de("de");
  std::string got = html([&](Html& h) {
    Toast(h, {.ID = "t2", .Text = "Neu", .Icon = "trophy", .ActionLabel = "Ansehen", .ActionExpr = "@get('/auszeichnungen')"}, de);
  });
  EXPECT_NE(got.find("<span class=\"toast__icon\" aria-hidden=\"true\"><svg class=\"icon\""), std::string::npos);
  EXPECT_NE(got.find("<button type=\"button\" class=\"btn btn--primary btn--sm toast__action\" "
                     "data-on-click=\"@get(&#39;/auszeichnungen&#39;); ctx.el.closest(&#39;.toast&#39;).remove()\">Ansehen</button> "
                     "<button type=\"button\" class=\"btn btn--icon toast__close\" aria-label=\"Schliessen\""),
            std::string::npos)
      << got;
}

TEST(ConfirmDialog, Markup) {
  CatalogText de("de");
  EXPECT_EQ(html([&](Html& h) { ConfirmDialog(h, de); }),
            "<dialog id=\"confirm-dialog\" class=\"form-modal confirm-dialog\" "
            "data-signals=\"{_cfMsg: &#39;&#39;, _cfUrl: &#39;&#39;, _cfKey: &#39;&#39;}\" "
            "data-on-click=\"evt.target === ctx.el &amp;&amp; ctx.el.close()\">"
            "<div class=\"form-modal-content confirm-dialog__content\">"
            "<p class=\"confirm-dialog__msg\" data-text=\"$_cfMsg\"></p>"
            "<div class=\"form-actions\">"
            "<button type=\"button\" class=\"btn btn--secondary\" data-on-click=\"ctx.el.closest(&#39;dialog&#39;).close()\">Abbrechen</button>"
            "<button type=\"button\" class=\"btn btn--danger\" "
            "data-on-click=\"$_busy=$_cfKey; @delete($_cfUrl); ctx.el.closest(&#39;dialog&#39;).close()\">Löschen</button>"
            "</div></div></dialog>");
  EXPECT_EQ(html([](Html& h) { FormError(h); }), "<p class=\"form-error\" role=\"alert\" aria-live=\"polite\"></p>");
}

const Provider kMistral{"mistral", "Mistral AI", "ai.country.fr_eu", true, ""};
const Provider kUnknown{"", "", "ai.country.unknown", false, "ai.note.unknown"};

TEST(AIDisclaimer, Sentences) {
  CatalogText de("de"), en("en");
  EXPECT_EQ(aiSentence("ai.purpose.ocr", kMistral, de),
            "Zur Texterkennung werden Ihre Daten an Mistral AI (Frankreich, EU) übermittelt.");
  EXPECT_EQ(aiSentence("ai.purpose.ocr", kUnknown, de),
            "Zur Texterkennung werden Ihre Daten an einen unbekannten Anbieter (unbekannter Standort) übermittelt.");
  EXPECT_EQ(aiSentence("ai.purpose.cost_analysis", kMistral, en),
            "For cost analysis, your data is sent to Mistral AI (France, EU).");
  EXPECT_EQ(aiCrossBorderNote(kMistral, de), "");
  EXPECT_EQ(aiCrossBorderNote(kUnknown, de),
            "Datentransfer ausserhalb der Schweiz/EU. Der Verarbeitungsstandort ist nicht bestätigt.");
  Provider noNote{"x", "X <AI>", "ai.country.unknown", false, ""};
  EXPECT_EQ(aiCrossBorderNote(noNote, en), "Data transfer outside Switzerland/the EU.");
}

TEST(AIDisclaimer, Markup) {
  CatalogText en("en"), fr("fr");
  std::string adequate = html([&](Html& h) { AIDisclaimer(h, "ai.purpose.ocr", kMistral, en); });
  EXPECT_EQ(adequate,
            "<div class=\"ai-disclaimer\" role=\"note\">"
            "<svg class=\"icon ai-disclaimer__icon\" aria-hidden=\"true\" focusable=\"false\"><use href=\"/static/icons.svg#i-lock\"></use></svg>"
            "<span class=\"ai-disclaimer__body\">For text recognition, your data is sent to Mistral AI (France, EU). </span> "
            "<a class=\"ai-disclaimer__link\" href=\"/settings?tab=ocr\">Manage AI settings</a></div>");
  Provider odd{"x", "X <AI>", "ai.country.unknown", false, ""};
  std::string warn = html([&](Html& h) { AIDisclaimer(h, "ai.purpose.columns", odd, fr); });
  EXPECT_NE(warn.find("transmises à X &lt;AI&gt; (emplacement inconnu). "
                      " <strong class=\"ai-disclaimer__warn\">Transfert de données hors de la Suisse/de l’UE.</strong></span> "
                      "<a class=\"ai-disclaimer__link\" href=\"/settings?tab=ocr\">"),
            std::string::npos)
      << warn;
  EXPECT_EQ(html([&](Html& h) { AIDisabledHint(h, en); }),
            "<span class=\"ai-disabled-hint\"><span aria-hidden=\"true\">🚫</span> AI disabled. "
            "<a class=\"ai-disclaimer__link\" href=\"/settings?tab=ocr\">Enable in settings</a></span>");
}

}  // namespace
}  // namespace movantra::web
