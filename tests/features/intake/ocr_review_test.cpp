// The scan review dialogs: the signal objects they start from, the shared
// rules (line sum, divergence, confidence badge, page label), the
// keep-source choice, and the markup of each dialog against golden files.
#include "features/intake/ocr_review.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "features/intake/scan.hpp"
#include "features/ledger/fixture.hpp"

namespace movantra::features::intake {
namespace {

using nlohmann::json;

// The kind is empty by default, which lets a test build a line whose signal object has no such
// key.
OCRLineItem line(std::string desc, double amount, std::string kind = "") {
  OCRLineItem l;
  l.Description = std::move(desc);
  l.Amount = amount;
  l.Kind = std::move(kind);
  return l;
}

// For tests where the amounts alone matter; the description and kind are the same for each line.
std::vector<OCRLineItem> lines(std::initializer_list<double> amounts) {
  std::vector<OCRLineItem> out;
  for (double a : amounts) out.push_back(line("L", a, "werkstatt"));
  return out;
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

TEST(OCRReviewSignals, SingleObjectStartsFromTheRecord) {
  OCRPreviewData d;
  d.Date = "2025-03-04";
  d.Mileage = 81234;
  d.Description = "Service";
  d.Vendor = "Garage Muster";
  d.Type = "werkstatt";
  d.BatchID = "b1";
  d.SourceSlot = 2;
  d.StoreDefault = true;
  // No total is set on the record, so the amount signal has to come from the lines: 3.20 + 1.80 =
  // 5.
  d.LineItems = std::vector<OCRLineItem>{line("Öl", 3.20, "werkstatt"), line("Filter", 1.80)};
  std::string text = ocrSignals(d);
  // An amount of 5 stays the integer 5 on the page, not 5.0.
  EXPECT_TRUE(has(text, "\"amount\":5,")) << text;
  json j = json::parse(text);
  EXPECT_EQ(j["date"], "2025-03-04");
  EXPECT_EQ(j["km"], 81234);
  EXPECT_EQ(j["art"], "werkstatt");
  EXPECT_EQ(j["vendor"], "Garage Muster");
  EXPECT_EQ(j["batch_id"], "b1");
  EXPECT_EQ(j["source_slot"], 2);
  EXPECT_EQ(j["ocr_store_source"], true);
  // An object keyed by index and not an array, because the form fields bind to paths such as
  // positions.1.kind.
  ASSERT_TRUE(j["positions"].is_object());
  EXPECT_EQ(j["positions"]["0"]["kind"], "werkstatt");
  EXPECT_DOUBLE_EQ(j["positions"]["0"]["amount"].get<double>(), 3.2);
  // A line without kind, catalogue items or reason has none of those keys.
  EXPECT_EQ(j["positions"]["1"], json({{"description", "Filter"}, {"amount", 1.8}}));

  OCRPreviewData bare;
  // With neither a total nor lines the amount is 0 and the positions are an empty object, not
  // null, so the page has an object to work with.
  bare.Amount = 0;
  json b = json::parse(ocrSignals(bare));
  EXPECT_EQ(b["amount"], 0);
  EXPECT_EQ(b["positions"], json::object());
  EXPECT_EQ(b["ocr_store_source"], false);

  // A recognised total, negative included, is kept as it stands.
  bare.Amount = -12.5;
  bare.LineItems = lines({3});
  EXPECT_EQ(json::parse(ocrSignals(bare))["amount"], -12.5);
}

TEST(OCRReviewSignals, BatchAndBookletObjectsAreKeyedByIndex) {
  OCRBatchPreviewData d;
  d.BatchID = "b2";
  // The source slots start at 10, so a mix-up of slot and index would show. Just the middle
  // invoice gets lines, and its amount of 0 is replaced by their sum of 45.5, as in the single
  // dialog.
  d.Invoices = std::vector<OCRBatchInvoice>(3);
  for (int i = 0; i < 3; ++i) {
    auto& inv = (*d.Invoices)[i];
    inv.Index = i;
    inv.SourceSlot = 10 + i;
    inv.Amount = 0;
  }
  (*d.Invoices)[1].LineItems = lines({45.5});
  json j = json::parse(ocrBatchSignals(d));
  ASSERT_EQ(j["invoices"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& inv = j["invoices"][std::to_string(i)];
    EXPECT_EQ(inv["included"], true);
    EXPECT_EQ(inv["source_slot"], 10 + i);
  }
  EXPECT_EQ(j["invoices"]["1"]["amount"], 45.5);
  EXPECT_EQ(j["invoices"]["0"]["positions"], json::object());
  EXPECT_EQ(j["batch_id"], "b2");
  EXPECT_EQ(j["ocr_store_source"], false);

  BookletPreviewData b;
  b.Records = std::vector<BookletRecordView>(2);
  (*b.Records)[0].CatalogItems = std::vector<std::string>{"oil", "brake_fluid"};
  (*b.Records)[0].PhotoSlot = 4;
  (*b.Records)[1].NextServiceKm = 30000;
  json r = json::parse(bookletSignals(b));
  // The ids are joined into one string with a comma and a space; a record without any gives an
  // empty string.
  EXPECT_EQ(r["records"]["0"]["catalog_items"], "oil, brake_fluid");
  EXPECT_EQ(r["records"]["1"]["catalog_items"], "");
  // A distance that wasn't read goes to the page as 0.
  EXPECT_EQ(r["records"]["0"]["performed_km"], 0);
  // The photo's slot becomes the source slot of the record, independent of its position in the
  // list.
  EXPECT_EQ(r["records"]["0"]["source_slot"], 4);
  EXPECT_EQ(r["records"]["1"]["next_service_km"], 30000);
  EXPECT_EQ(r["records"]["1"]["included"], true);
}

TEST(OCRReviewRules, TotalsDivergeBeyondTheTolerance) {
  struct Case {
    std::vector<OCRLineItem> items;
    double total;
    bool diverges;
  };
  // The tolerance is the larger of 1 CHF and 1 % of the total, and a difference equal to it still
  // passes. Lines whose sum is 0 or less raise no warning, whatever the total; a total of 0 with
  // positive lines does, once they exceed 1 CHF.
  const Case cases[] = {
      {lines({60, 41}), 100, false},         // 101.00 against 100: within 1 CHF
      {lines({60, 41.01}), 100, true},       // 101.01
      {lines({990}), 1000, false},           // 10 equals 1 % of 1000
      {lines({989.99}), 1000, true},         // 10.01
      {lines({49.5}), 50, false},            // at least 1 CHF below 100
      {lines({48.9}), 50, true},             //
      {lines({3.2, 1.8}), 0, true},          // nothing read, lines of 5
      {{}, 0, false},                        // no lines
      {lines({0, 0}), 500, false},           // lines summing to 0
      {lines({-20, 5}), 100, false},         // lines summing below 0
  };
  for (const auto& c : cases) EXPECT_EQ(ocrTotalDiverges(c.items, c.total), c.diverges) << c.total;
  EXPECT_DOUBLE_EQ(ocrLineItemSum(lines({3.2, 1.8})), 5);
  EXPECT_DOUBLE_EQ(ocrLineItemSum({}), 0);
}

TEST(OCRReviewRules, ConfidenceBadgeBandsAndRoundedPercent) {
  i18n::Localizer de("de");
  struct Case {
    double c;
    const char* band;
    const char* text;
  };
  // The band follows the raw score with inclusive limits at 0.85 and 0.65, while the text shows
  // the rounded percent. So 0.849 reads 85% but is medium, and 0.6499 reads 65% but is low.
  const Case cases[] = {
      {0.85, "high", "85% Erkennungssicherheit"},
      {0.849, "medium", "85% Erkennungssicherheit – bitte prüfen"},
      {0.65, "medium", "65% Erkennungssicherheit – bitte prüfen"},
      {0.6499, "low", "65% Erkennungssicherheit – Felder sorgfältig prüfen"},
      {0, "low", "0% Erkennungssicherheit – Felder sorgfältig prüfen"},
      {1, "high", "100% Erkennungssicherheit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ocrConfidenceClass(c.c), std::string("ocr-confidence ocr-confidence--") + c.band) << c.c;
    EXPECT_EQ(ocrConfidenceLabel(de, c.c), c.text) << c.c;
  }
}

TEST(OCRReviewRules, PagesLabel) {
  i18n::Localizer de("de");
  EXPECT_EQ(intake::ocrPagesLabel(de, {3}), "Seite 3");
  // The label runs from the lowest to the highest page. Order and repeats don't count, and a gap
  // isn't shown: pages 1 and 3 read as 1–3.
  EXPECT_EQ(intake::ocrPagesLabel(de, {4, 2, 4}), "Seiten 2–4");
  EXPECT_EQ(intake::ocrPagesLabel(de, {1, 3}), "Seiten 1–3");
  EXPECT_EQ(intake::ocrPagesLabel(de, {}), "");
}

// The keep-source choice starts from the profile's setting and shows only
// in a dialog opened from an intake batch.
TEST(OCRReviewRetention, TickedOnlyForTrueAndShownOnlyWithABatch) {
  ledger::testing::DB db;
  i18n::Localizer de("de");
  struct Case {
    std::optional<std::string> setting;
    bool ticked;
  };
  // Just the exact lowercase text true ticks the box; other spellings and a missing row count as
  // no.
  const Case cases[] = {{"true", true}, {"false", false}, {"TRUE", false}, {"1", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    // Removes the row of the previous case; otherwise the unset case at the end would read an old
    // value.
    db.must("DELETE FROM settings WHERE key = 'ocr_store_source'");
    if (c.setting) db.setting("anna", "ocr_store_source", *c.setting);
    ai::OCRExtraction inv;
    auto d = intake::buildOCRPreviewData("car1", "", 1, 10, "batch1", inv,
                                         intake::ocrStoreSourceEnabled(*db.writer, "anna"));
    EXPECT_EQ(json::parse(ocrSignals(d))["ocr_store_source"], c.ticked) << c.setting.value_or("(unset)");
  }
  ai::Provider p;
  for (bool withBatch : {true, false}) {
    OCRPreviewData one;
    OCRBatchPreviewData many;
    BookletPreviewData booklet;
    // One assignment sets the id in all three records, so the dialogs are compared under the same
    // condition; without it they keep an empty batch id.
    if (withBatch) one.BatchID = many.BatchID = booklet.BatchID = "batch1";
    for (const std::string& html : {web::render([&](web::Html& h) { OCRPreviewModal(h, de, p, one); }).str(),
                                    web::render([&](web::Html& h) { OCRBatchPreviewModal(h, de, p, many); }).str(),
                                    web::render([&](web::Html& h) { BookletPreviewModal(h, de, p, booklet); }).str()}) {
      EXPECT_EQ(has(html, "class=\"ocr-retention\""), withBatch);
      // The signal travels with the save either way.
      EXPECT_TRUE(has(html, "ocr_store_source"));
    }
  }
  for (const char* lang : {"de", "fr", "it", "en"}) {
    std::string html = web::render([&](web::Html& h) { OCRRetentionNotice(h, i18n::Localizer(lang)); }).str();
    // The dot leads into the text on the storage location, which must be there in each of the four
    // languages.
    EXPECT_TRUE(has(html, "<span class=\"ocr-retention__loc\">\u00b7 ")) << lang;
    // The bare key would appear on the page if a translation were missing.
    EXPECT_FALSE(has(html, "assets.retention")) << lang;
  }
}

// ---- golden markup

std::string goldenPath(const std::string& name) {
  // The source directory is fixed at compile time, so the goldens are found from whatever
  // directory the test is started in.
  return std::string(MOVANTRA_SOURCE_DIR) + "/tests/features/intake/golden/reviews/" + name;
}

// The golden file's text; MOVANTRA_UPDATE_GOLDEN=1 writes got first.
std::string golden(const std::string& name, const std::string& got) {
  // The variable's presence counts, not its value, so even 0 triggers the write. The temporary
  // stream is closed at the end of the statement, so the read below sees the complete file. In
  // this mode the comparison is made against the output just written.
  if (std::getenv("MOVANTRA_UPDATE_GOLDEN")) std::ofstream(goldenPath(name), std::ios::binary) << got << "\n";
  // A file that can't be opened gives an empty string, which then shows as a difference in the
  // comparison.
  std::ifstream in(goldenPath(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  // Takes off one newline, the one added when the golden was written.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// One tag per line, so a difference shows where it is.
std::string tagLines(const std::string& html) {
  std::string out;
  // Breaks before each '<' except at the very start: <p>a</p> becomes <p>a and </p> on two lines.
  // The golden files are stored in this form, so a change here means writing them anew.
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<' && i > 0) out += '\n';
    out += html[i];
  }
  return out;
}

// The total is 0 while the lines add up to 45.5 + 12 = 57.5, which brings up the divergence
// warning. The description and vendor contain markup characters and quotes to show that they are
// escaped.
OCRPreviewData singleRecord() {
  OCRPreviewData d;
  d.CarID = "01CAR";
  d.Date = "2025-03-04";
  d.Amount = 0;
  d.Mileage = 81234;
  d.Description = "Service <gross>";
  d.Type = "werkstatt";
  d.Vendor = "Garage \"Muster\" & Söhne";
  d.Confidence = 0.72;
  OCRLineItem oil = line("Motoröl 5W-30", 45.5, "werkstatt");
  // Just this line has catalogue items and a reason, so one record covers lines with and without
  // them.
  oil.CatalogItems = {"oil"};
  oil.Reason = "wear";
  d.LineItems = std::vector<OCRLineItem>{oil, line("Scheibenwischer", 12, "other")};
  d.UsageCount = 3;
  d.MonthlyCap = 10;
  d.ImageB64 = "QUJD";
  d.BatchID = "batch-1";
  d.SourceSlot = 0;
  return d;
}

// The first invoice is complete, and its lines of 60 + 41.01 = 101.01 are a cent beyond the
// tolerance for 100. The second leaves out vendor, page label, picture and lines, so the card
// without these parts is drawn too.
OCRBatchPreviewData batchRecord() {
  OCRBatchPreviewData d;
  d.CarID = "01CAR";
  d.UsageCount = 5;
  d.MonthlyCap = 20;
  d.BatchID = "batch-2";
  d.StoreDefault = true;
  d.Invoices = std::vector<OCRBatchInvoice>(2);
  auto& a = (*d.Invoices)[0];
  a.Index = 0, a.Number = 1, a.Total = 2, a.PagesLabel = "Seiten 1–2", a.Date = "2025-01-10", a.Amount = 100;
  a.Description = "Reifenwechsel", a.Type = "tires", a.Vendor = "Pneu AG", a.Confidence = 0.9, a.ThumbB64 = "QUJD";
  a.LineItems = std::vector<OCRLineItem>{line("Montage", 60, "tires"), line("Lagerung", 41.01, "tires")};
  a.SourceSlot = 0;
  auto& b = (*d.Invoices)[1];
  b.Index = 1, b.Number = 2, b.Total = 2, b.Date = "2025-02-01", b.Amount = 30, b.Description = "Wäsche";
  b.Type = "cleaning", b.Confidence = 0.5, b.SourceSlot = 1;
  return d;
}

// The space in the batch id shows the encoding in the preview address. The first record has all
// its values and a warning; the second has a next distance but no next date, works or warning.
BookletPreviewData bookletRecord() {
  BookletPreviewData d;
  d.CarID = "01CAR";
  d.UsageCount = 2;
  d.MonthlyCap = 10;
  d.BatchID = "batch 3";
  d.Records = std::vector<BookletRecordView>(2);
  auto& a = (*d.Records)[0];
  a.Index = 0, a.Number = 1, a.Total = 2, a.Date = "2019-05-02", a.PerformedKm = 30500, a.ScheduledKm = 30000;
  a.NextServiceKm = 60000, a.NextServiceDate = "2021-05-02", a.ServiceType = "Inspektion <A>";
  a.CatalogItems = std::vector<std::string>{"oil", "brake_fluid"}, a.Vendor = "Garage Alp", a.OilSpec = "5W-30";
  a.Confidence = 0.8, a.Warnings = std::vector<std::string>{"odometer lower than the last accepted reading"};
  a.PhotoSlot = 1, a.HasPhoto = true;
  auto& b = (*d.Records)[1];
  b.Index = 1, b.Number = 2, b.Total = 2, b.Date = "2020-06-01", b.NextServiceKm = 30000, b.Confidence = 0.95;
  b.PhotoSlot = 2, b.HasPhoto = true;
  return d;
}

TEST(OCRReviewGolden, DialogsInGermanAndFrench) {
  ai::Provider p = ai::Resolve("mistral");
  for (const char* lang : {"de", "fr"}) {
    i18n::Localizer loc(lang);
    // Name and language give the file, for example single_de.html. Each call builds its record
    // afresh, so one dialog can't affect the next.
    auto check = [&](const std::string& name, auto&& component) {
      std::string got = tagLines(web::render(component).str());
      EXPECT_EQ(got, golden(name + "_" + lang + ".html", got)) << name << " " << lang;
    };
    check("single", [&](web::Html& h) { OCRPreviewModal(h, loc, p, singleRecord()); });
    check("batch", [&](web::Html& h) { OCRBatchPreviewModal(h, loc, p, batchRecord()); });
    check("booklet", [&](web::Html& h) { BookletPreviewModal(h, loc, p, bookletRecord()); });
    check("error", [&](web::Html& h) { OCRErrorModal(h, loc, "Scan <fehlgeschlagen> & weg"); });
  }
}

// What the goldens hold, named: the parts the Parts of the review rely on.
TEST(OCRReviewGolden, DialogPartsThatMatter) {
  i18n::Localizer fr("fr");
  ai::Provider p;
  std::string single = web::render([&](web::Html& h) { OCRPreviewModal(h, fr, p, singleRecord()); }).str();
  // Amount 0 with lines of 57.50: the warning compares against 0.00.
  EXPECT_TRUE(has(single, "57.50 CHF")) << single;
  EXPECT_TRUE(has(single, "0.00 CHF"));
  EXPECT_TRUE(has(single, "Garage &#34;Muster&#34; &amp; Söhne"));
  EXPECT_TRUE(has(single, "ocrsingle_01CAR"));
  EXPECT_TRUE(has(single, "/api/cars/01CAR/entries"));
  EXPECT_TRUE(has(single, "data-bind=\"positions.1.kind\""));
  // A review dialog has no backdrop close.
  EXPECT_FALSE(has(single, "evt.target"));

  std::string batch = web::render([&](web::Html& h) { OCRBatchPreviewModal(h, fr, p, batchRecord()); }).str();
  EXPECT_TRUE(has(batch, "data-bind=\"invoices.1.included\""));
  EXPECT_TRUE(has(batch, "data-bind=\"invoices.0.positions.1.kind\""));
  EXPECT_TRUE(has(batch, "!$invoices.1.included"));
  EXPECT_FALSE(has(batch, "evt.target"));
  // The French caption with its apostrophe-safe literal.
  EXPECT_TRUE(has(batch, "Enregistrer {n} facture(s)"));
  // The second card has no picture, no vendor, no lines.
  EXPECT_EQ(batch.find("ocr-image-pane--sm"), batch.rfind("ocr-image-pane--sm"));

  std::string booklet = web::render([&](web::Html& h) { BookletPreviewModal(h, fr, p, bookletRecord()); }).str();
  // The address takes the photo's slot, 1, and not the record's index, 0. The batch id is
  // percent-encoded, and the ampersands are escaped for the attribute.
  EXPECT_TRUE(has(booklet, "/api/cars/01CAR/uploads/preview?batch=batch%203&amp;slot=1&amp;t=1"));
  EXPECT_TRUE(has(booklet, "Inspektion &lt;A&gt;"));
  // The next service in the reader's forms.
  EXPECT_TRUE(has(booklet, "<span class=\"booklet-next\">02.05.2021  · 60&#39;000 km</span>"));
  // Without a next date that part is empty, but the separator before the distance stays.
  EXPECT_TRUE(has(booklet, "<span class=\"booklet-next\"> · 30&#39;000 km</span>"));
  EXPECT_TRUE(has(booklet, "&#34;catalog_items&#34;:&#34;oil, brake_fluid&#34;"));
  // The works by name, their boxes carrying the ids.
  EXPECT_TRUE(has(booklet, ">Vidange (filtre à huile compris), Liquide de frein</summary>"));
  // The box sends the catalogue id, which is the same in each language, while its label is
  // translated.
  EXPECT_TRUE(has(booklet, "<input type=\"checkbox\" value=\"brake_fluid\" checked> Liquide de frein</label>"));
  EXPECT_TRUE(has(booklet, ">Aucun travail choisi</summary>"));
  // Equal first and last positions mean at most one match, and the check after it rules out none:
  // exactly one field is marked, although the dialog has two records.
  EXPECT_EQ(booklet.find("form-input--warn"), booklet.rfind("form-input--warn"));
  EXPECT_NE(booklet.find("form-input--warn"), std::string::npos);

  std::string error = web::render([&](web::Html& h) { OCRErrorModal(h, fr, "a <b> & c"); }).str();
  EXPECT_TRUE(has(error, "a &lt;b&gt; &amp; c"));
  // Unlike the review dialogs above, the error dialog holds no input that could be lost, and it
  // reacts to a click on the dialog element itself. When it closes it removes itself from the
  // page.
  EXPECT_TRUE(has(error, "evt.target === ctx.el"));
  EXPECT_TRUE(has(error, "data-on-close=\"ctx.el.remove()\""));
}

}  // namespace
}  // namespace movantra::features::intake
