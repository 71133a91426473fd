/*
 * Checks the message catalogues, the lookup of texts in them and the choice of a visitor's
 * language. Catalogue files are compared with each other for missing keys and differing
 * placeholders. A localizer then turns a key, its data and an optional count into text, falling
 * back to German for an unsupported language and to the key itself where no text can be made.
 * Label helpers build on it for stored codes. The language comes from a cookie or the
 * Accept-Language header, and a request carries the resulting localizer.
 */
#include <gtest/gtest.h>

#include "embed/embed.hpp"
#include "http/http.hpp"
#include "i18n/catalogue.hpp"
#include "i18n/i18n.hpp"
#include "i18n/labels.hpp"
#include "i18n/locale.hpp"

using namespace movantra;
using namespace movantra::i18n;

namespace {

// Each entry ends with a newline, the last one too, so an expected text for a single problem must
// end in "\n".
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "\n";
  return out;
}

}  // namespace

TEST(Catalogues, EmbeddedCataloguesHoldTheSameKeys) {
  auto problems = CheckCatalogues(embed::WithPrefix("i18n/"));
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(Catalogues, CheckFindsMissingKeysAndPlaceholderDrift) {
  // French lacks x.two, only Italian has x.three, and English names M where German names N. The
  // Italian plural object uses N in both forms, so it agrees with the plain German text.
  std::vector<embed::File> files = {
      {"i18n/de/a.json", R"({"x.one": "Eins", "x.two": "Zwei {{.N}}"})"},
      {"i18n/en/a.json", R"({"x.one": "One", "x.two": "Two {{.M}}"})"},
      {"i18n/fr/a.json", R"({"x.one": "Un"})"},
      {"i18n/it/a.json", R"({"x.one": "Uno", "x.two": {"one": "{{.N}}", "other": "Due {{.N}}"}, "x.three": "Tre"})"},
  };
  auto problems = CheckCatalogues(files);
  auto text = joined(problems);
  EXPECT_NE(text.find("key x.two missing in fr"), std::string::npos) << text;
  EXPECT_NE(text.find("key x.three missing in de"), std::string::npos) << text;
  EXPECT_NE(text.find("key x.two in en uses other placeholders"), std::string::npos) << text;
  EXPECT_EQ(text.find("x.two in it"), std::string::npos) << text;
  EXPECT_EQ(problems.size(), 5u) << text;  // x.three missing in de, en, fr; x.two missing in fr; en drift

  std::vector<embed::File> noItalian = {{"i18n/de/a.json", "{}"}, {"i18n/en/a.json", "{}"}, {"i18n/fr/a.json", "{}"}};
  // Full equality shows that a missing language is reported once, with no further lines.
  EXPECT_EQ(joined(CheckCatalogues(noItalian)), "no catalogue for language it\n");

  // A plural message must have "other", since that form serves each count the language has no
  // special form for. The text is searched because the other languages are absent here as well.
  std::vector<embed::File> broken = {{"i18n/de/a.json", R"({"x": {"one": "a"}})"}};
  EXPECT_NE(joined(CheckCatalogues(broken)).find("has no \"other\""), std::string::npos);
}

TEST(Localizer, LooksUpInTheRequestedLanguage) {
  struct Case {
    const char* loc;
    const char* want;
  } cases[] = {{"de", "Abbrechen"}, {"fr", "Annuler"}, {"it", "Annulla"}, {"en", "Cancel"},
               {"es", "Abbrechen"}, {"fr-CH", "Annuler"}, {"", "Abbrechen"}};
  // A region is dropped, so "fr-CH" reads French. An unsupported or empty code reads German.
  for (const auto& c : cases) EXPECT_EQ(NewLocalizer(c.loc).T("common.cancel"), c.want) << c.loc;
  // The localizer keeps the code it was given even though its texts come from German.
  EXPECT_EQ(NewLocalizer("es").locale(), "es");
  // An unknown key comes back unchanged, which makes a gap visible on the page without failing.
  EXPECT_EQ(NewLocalizer("fr").T("no.such.key"), "no.such.key");
  EXPECT_EQ(NewLocalizer("en").Tf("update_modal.title", {{"Version", "0.3.1"}}), "What’s new in v0.3.1");
  EXPECT_EQ(NewLocalizer("de").Tf("login_required.protected", {{"Name", "Anna"}}), "Profil «Anna» ist geschützt.");
}

TEST(Localizer, CostLabelsSayWhatTheFigureHolds) {
  // Key, German, English: the other two languages have their own text.
  struct Case {
    const char* key;
    const char* de;
    const char* en;
  } cases[] = {
      {"cardetail.overview.fixed_label", "Fixkosten:", "Fixed costs:"},
      {"report.fixed", "Fixkosten", "Fixed costs"},
      {"cardetail.overview.tco_capital_label",
       "CHF/km all-in inkl. Kapitalkosten:", "CHF/km all-in incl. capital cost:"},
      {"cardetail.overview.appreciation_label", "Wertsteigerung:", "Appreciation:"},
      {"cardetail.overview.appreciation_note", "(nicht eingerechnet)", "(not counted)"},
      {"report.appreciation", "Wertsteigerung (nicht eingerechnet)", "Appreciation (not counted)"},
      {"cardetail.retro.depreciation_upgrades", "Wertverlust inkl. Umbauten", "Depreciation incl. upgrades"},
      {"cardetail.retro.appreciation", "Wertsteigerung", "Appreciation"},
      {"settings.showcase.show_costs.label", "Neupreise zeigen", "Show list prices"},
      {"cardetail.energie.add_label_charge", "Laden", "Charge"},
      {"cardetail.energie.add_label_both", "Tanken / Laden", "Refuel / charge"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewLocalizer("de").T(c.key), c.de) << c.key;
    EXPECT_EQ(NewLocalizer("en").T(c.key), c.en) << c.key;
    // A text equal to the key would mean the entry is missing, and one equal to the English would
    // mean it was left untranslated.
    for (const char* l : {"fr", "it"}) {
      const std::string t = NewLocalizer(l).T(c.key);
      EXPECT_NE(t, c.key) << l;
      EXPECT_NE(t, c.en) << l << " " << c.key;
    }
  }
  // The text for a negative outcome must not contain the German word for a gain in value.
  EXPECT_EQ(NewLocalizer("de").T("cardetail.wert.outcome_neg").find("Wertsteigerung"), std::string::npos);
}

TEST(Localizer, PluralFormsFollowEachLanguage) {
  const std::string key = "cantontax.note.ev_exempt_window";
  struct Case {
    const char* loc;
    // Held as a Value because the type matters to the plural choice: the integer 1 selects a form,
    // the double 1.0 does not.
    Value count;
    const char* want;
  } cases[] = {
      {"de", 1, "Elektro: steuerbefreit (Erstzulassungsjahr + 1 Jahr)"},
      {"de", 0, "Elektro: steuerbefreit (Erstzulassungsjahr + 0 Jahre)"},
      {"de", 2, "Elektro: steuerbefreit (Erstzulassungsjahr + 2 Jahre)"},
      {"de", -1, "Elektro: steuerbefreit (Erstzulassungsjahr + -1 Jahr)"},
      {"de", "1", "Elektro: steuerbefreit (Erstzulassungsjahr + 1 Jahr)"},
      {"de", "1.0", "Elektro: steuerbefreit (Erstzulassungsjahr + 1.0 Jahre)"},
      {"en", uint64_t(1), "Electric: exempt (registration year + 1 year)"},
      {"it", int64_t(1), "Elettrico: esente (anno di prima immatricolazione + 1 anno)"},
      {"fr", 0, "Électrique : exonéré (année de première immatriculation + 0 an)"},
      {"fr", 1, "Électrique : exonéré (année de première immatriculation + 1 an)"},
      {"fr", "1.5", "Électrique : exonéré (année de première immatriculation + 1.5 an)"},
      {"fr", 2, "Électrique : exonéré (année de première immatriculation + 2 ans)"},
      // Counts that are not whole numbers or numeric text show the key.
      {"de", 1.0, "cantontax.note.ev_exempt_window"},
      {"de", "eins", "cantontax.note.ev_exempt_window"},
      {"de", true, "cantontax.note.ev_exempt_window"},
  };
  for (const auto& c : cases) {
    // The count goes in twice: as Years it is printed, and as the last argument it selects the
    // form. German takes the singular for -1 because the sign is ignored, but the plural for "1.0"
    // because its decimals are written out. French uses the singular for 0 and 1.5 too.
    EXPECT_EQ(NewLocalizer(c.loc).Tf(key, {{"Years", c.count}}, c.count), c.want) << c.loc << " " << c.count.str();
  }
  // A message without a singular keeps its only text for a count of 1.
  EXPECT_EQ(NewLocalizer("de").Tf("update_modal.title", {{"Version", "2"}}, 1), "Neu in v2");
}

TEST(Localizer, TemplateFaultsShowTheKey) {
  std::vector<embed::File> files = {{"i18n/de/a.json", R"({"a": "x {{.N"})"}};
  // Parsing accepts the unclosed placeholder; it is placeholderNames that notices such a fault.
  auto parsed = ParseCatalogues(files);
  ASSERT_TRUE(parsed);
  std::vector<std::string> names;
  EXPECT_FALSE(placeholderNames("x {{.N", names));
  // Only plain names are allowed between the braces, so a conditional is refused like an unclosed
  // one.
  EXPECT_FALSE(placeholderNames("x {{if .N}}", names));
  EXPECT_TRUE(placeholderNames("{{ .A }} {{.B}} {{.A}}", names));
  // Spaces inside the braces are ignored, and the second A adds no further entry.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  // A placeholder without a value prints a marker rather than failing.
  EXPECT_EQ(NewLocalizer("en").Tf("update_modal.title", {}), "What’s new in v<no value>");
}

TEST(Localizer, RequestCarriesTheLocalizer) {
  http::Request req;
  // No localizer is attached yet, so the request answers in German.
  EXPECT_EQ(FromCtx(req).locale(), "de");
  EXPECT_EQ(T(req, "common.delete"), "Löschen");
  WithLocalizer(req, NewLocalizer("it"));
  EXPECT_EQ(T(req, "common.delete"), "Elimina");
  // The count is passed separately from the data, as the text alone does not say which value
  // governs the plural.
  EXPECT_EQ(Tf(req, "cantontax.note.ev_exempt_window", {{"Years", 3}}, Value(3)),
            "Elettrico: esente (anno di prima immatricolazione + 3 anni)");
}

TEST(Localizer, FragmentsEscapeTheirTexts) {
  auto span = NewLocalizer("fr").PasskeyI18nSpan();
  EXPECT_NE(span.find(R"(id="webauthn-i18n")"), std::string::npos);
  EXPECT_NE(span.find(R"(data-err-login="Échec de la connexion par passkey.")"), std::string::npos);
  auto dialog = NewLocalizer("en").UIDialogHTML();
  EXPECT_NE(dialog.find(R"(data-cancel-label="Cancel" data-ok-label="OK" data-delete-label="Delete")"),
            std::string::npos);
  // The leading space makes the search match the start of an attribute such as onclick. It would
  // match a word beginning with "on" in the dialog's texts as well.
  EXPECT_EQ(dialog.find(" on"), std::string::npos) << "no handler attributes: the page script wires the dialog";
  // Quotes become numeric references and the ampersand is escaped once, so the result fits both in
  // text and in quoted attributes.
  EXPECT_EQ(escapeHTML(R"(<a href="x">'&')"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;");
}

TEST(Labels, CodesBecomeWordsOrStayAsTheyAre) {
  auto de = NewLocalizer("de");
  auto en = NewLocalizer("en");
  EXPECT_EQ(KindLabel(de, "werkstatt"), "Werkstatt");
  EXPECT_EQ(KindLabel(de, "buy"), "Kauf");
  // A code without a label is shown as it is, so a value the catalogue does not know stays
  // readable.
  EXPECT_EQ(KindLabel(de, "teleport"), "teleport");
  // An empty cost category prints a dash, while an empty group further down stays empty.
  EXPECT_EQ(CostCategoryLabel(de, ""), "–");
  // Codes are compared with their case: "Fuel" is not taken for a lower-case code and passes
  // through.
  EXPECT_EQ(CostCategoryLabel(de, "Fuel"), "Fuel");
  EXPECT_EQ(CostCategoryLabel(de, "workshop"), "workshop");
  EXPECT_EQ(CostCategoryLabel(en, "parking_fixed"), "Parking Space");
  EXPECT_EQ(DrivetrainLabel(de, "phev"), "Plug-in-Hybrid");
  EXPECT_EQ(DrivetrainLabel(de, "steam"), "steam");
  EXPECT_EQ(ServiceItemLabel(de, "seasonal_swap"), "Räderwechsel (Sommer/Winter)");
  EXPECT_EQ(ServiceItemLabel(en, "seasonal_swap"), "Wheel changeover (summer/winter)");
  EXPECT_EQ(ServiceItemLabel(de, "misc"), "misc");
  EXPECT_EQ(GroupLabel(en, "tyres"), "Tires / Wheels");
  EXPECT_EQ(GroupLabel(de, ""), "");
  EXPECT_EQ(TripPurposeLabel(de, "commute"), "Arbeitsweg");
  EXPECT_EQ(LocationKindLabel(de, "other"), "Anderer Ort");
  EXPECT_EQ(PeriodLabel(de, "quarter"), "pro Quartal");
  EXPECT_EQ(ReasonLabel(de, "mfk"), "MFK");
  EXPECT_EQ(ImpairmentKindLabel(de, "hail"), "Hagelschaden");
  EXPECT_EQ(ImpairmentSeverityLabel(de, "total"), "Totalschaden");
  EXPECT_EQ(ValuationSourceLabel(de, "self_estimate"), "Eigene Schätzung");
  EXPECT_EQ(BatterySourceLabel(de, "obd"), "OBD-Auslesung");
}

TEST(Labels, CantonTaxNotes) {
  auto de = NewLocalizer("de");
  Data params = {{"Field", "kerb_weight"}};
  // The Field value is a code itself. It is translated first, kerb_weight to "Leergewicht", and
  // then put into the note.
  EXPECT_EQ(CantonTaxNote(de, "input_unknown", params), "Leergewicht unbekannt");
  EXPECT_EQ(params.at("Field").str(), "kerb_weight");  // the caller's map is not changed
  // An unknown field appears as its full key inside the sentence, and the rest of the note is
  // still translated.
  EXPECT_EQ(CantonTaxNote(de, "input_unknown", {{"Field", "wingspan"}}), "cantontax.field.wingspan unbekannt");
  EXPECT_EQ(CantonTaxNote(de, "ev_exempt_window", {{"Years", 1}}),
            "Elektro: steuerbefreit (Erstzulassungsjahr + 1 Jahr)");
  EXPECT_EQ(CantonTaxNote(de, "ev_exempt_window", {{"Years", 2}}),
            "Elektro: steuerbefreit (Erstzulassungsjahr + 2 Jahre)");
  // Years governs the plural even when another number is present: Months is 1, yet the text uses
  // the plural for 2.
  EXPECT_EQ(CantonTaxNote(de, "ev_exempt_window", {{"Months", 1}, {"Years", 2}}),
            "Elektro: steuerbefreit (Erstzulassungsjahr + 2 Jahre)");
  // A double selects no plural form, so the whole note falls back to its key.
  EXPECT_EQ(CantonTaxNote(de, "ev_exempt_window", {{"Years", 1.0}}), "cantontax.note.ev_exempt_window");
  // Without Years there is no count: the note takes its general form and prints the marker where
  // the number would be.
  EXPECT_EQ(CantonTaxNote(de, "ev_exempt_window", {}),
            "Elektro: steuerbefreit (Erstzulassungsjahr + <no value> Jahre)");
}

TEST(Locale, AcceptLanguage) {
  struct Case {
    const char* header;
    const char* want;
  } cases[] = {
      {"", "de"},
      {"fr-CH, de;q=0.9", "fr"},
      {"de-AT", "de"},
      {"en-US,en;q=0.9", "en"},
      {"es", "de"},
      {"es, it;q=0.5", "it"},
      {"fr;q=0", "de"},
      {"de;q=0.2, IT-ch;q=0.8", "it"},
      {"*;q=0.5, en;q=0.1", "en"},
      {"en;q=abc", "de"},
      {"en;q=2", "de"},
      {"12;q=0.5", "de"},
      {" , fr", "fr"},
  };
  // The supported language with the highest weight wins, and a missing weight counts as 1. In
  // "de;q=0.2, IT-ch;q=0.8" Italian wins, with case and region ignored. A weight of 0 rules a
  // language out, a malformed or too large one drops its entry, and "*" names no language, so "en"
  // wins at 0.1. With nothing left the result is German.
  for (const auto& c : cases) EXPECT_EQ(ParseAcceptLanguage(c.header), c.want) << c.header;
}

TEST(Locale, Cookie) {
  auto withCookie = [](std::string v) {
    http::Request req;
    req.headers.add("Cookie", std::move(v));
    return LocaleFromCookie(req);
  };
  EXPECT_EQ(withCookie("a=1; movantra_locale=fr"), "fr");
  EXPECT_EQ(withCookie("movantra_locale=es"), std::nullopt);
  // The first cookie of that name decides. Its unsupported value is not skipped in favour of the
  // valid one after it.
  EXPECT_EQ(withCookie("movantra_locale=es; movantra_locale=fr"), std::nullopt);
  // Unlike the header, the cookie value must match the code exactly, including its case.
  EXPECT_EQ(withCookie("movantra_locale=FR"), std::nullopt);
  EXPECT_EQ(LocaleFromCookie(http::Request{}), std::nullopt);

  using namespace std::chrono;
  // A fixed time makes the expiry predictable: Max-Age is 365 days of 86400 seconds, and no leap
  // day lies between, so Expires falls on the same date in 2027.
  auto now = sys_days{2026y / March / 7} + 9h + 5min;
  EXPECT_EQ(localeCookieHeader("it", now),
            "movantra_locale=it; Path=/; Expires=Sun, 07 Mar 2027 09:05:00 GMT; Max-Age=31536000; SameSite=Lax");
  SetCookieDomain("movantra.example");
  EXPECT_NE(localeCookieHeader("it", now).find("; Domain=movantra.example;"), std::string::npos);
  // The domain is shared state that outlasts this test, so it is reset to keep it out of headers
  // built later.
  SetCookieDomain("");
}
