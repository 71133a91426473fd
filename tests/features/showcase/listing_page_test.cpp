// The public listing page on small fixture views: its four appearances, the
// service timeline, the data sheet, the viewer ring and the page texts; and
// the loader's use of the data hook on a migrated database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/open.hpp"
#include "features/showcase/listing_page.hpp"
#include "i18n/i18n.hpp"
#include "support.hpp"

namespace movantra::features::showcase {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using model::dateOf;

// The page without its inline style block, which names every class.
std::string page(const ListingView& v, std::string_view lang = "en") {
  // The page is rendered whole, title meta included, so a match may come from the head as well as
  // from the body.
  web::Html h;
  ListingPage(h, i18n::Localizer(lang), v, OGMeta{.Title = v.Title});
  std::string s = h.str();
  // The 8 is the length of the closing style tag. Only the first style block is cut, and a page
  // without one comes back whole. Without the cut, a Not(HasSubstr) on a class name would trip
  // over its CSS rule.
  auto a = s.find("<style>"), b = s.find("</style>");
  return a == std::string::npos ? s : s.substr(0, a) + s.substr(b + 8);
}

// The common starting point: a live fixed-price listing with both the inquiry form and an email
// contact, so a test can see which of the two wins. The angle brackets in the title make missing
// escaping visible. Tests change their own copy.
ListingView liveView() {
  ListingView v;
  v.Live = true;
  v.Token = "tok";
  v.CarID = "c1";
  v.Title = "Lancia <Fulvia>";
  v.Make = "Lancia";
  v.ModelYear = 1972;
  v.PriceMode = "fixed";
  // The half franc shows the rounding: 24499.5 is printed as 24'500, without decimals.
  v.PriceAmount = 24499.5;
  v.InquiryEnabled = true;
  v.ContactReveal = "seller@example.ch";
  v.ContactKind = "email";
  return v;
}

// Walks one view through public, sent and contact-link states, then starts afresh for preview and
// closed. Up to the phone link the changes to v add up, so the order of those steps matters.
TEST(ListingPage, FourAppearances) {
  auto v = liveView();
  v.Tags = {"<b>top</b>"};
  v.LocationOn = true;
  v.LocationText = "Bern & <Umgebung>";
  // The review goes into the page as markup, while tags and location are escaped as text. Whatever
  // fills ReviewHTML must therefore be finished HTML already.
  v.ReviewHTML = "<p>Safe <em>review</em></p>";
  auto pub = page(v);
  EXPECT_THAT(pub, HasSubstr("<article class=\"sc-detail lst\">"));
  EXPECT_THAT(pub, HasSubstr("<h1 class=\"sc-detail__title\">Lancia &lt;Fulvia&gt;</h1>"));
  EXPECT_THAT(pub, HasSubstr("<p class=\"lst-pricecard__value\">CHF 24&#39;500</p>"));
  EXPECT_THAT(pub, HasSubstr("<form class=\"lst-inquiry\" method=\"post\" action=\"/verkauf/tok/inquiry\">"));
  EXPECT_THAT(pub, HasSubstr("name=\"website\" tabindex=\"-1\" autocomplete=\"off\" aria-hidden=\"true\""));
  EXPECT_THAT(pub, Not(HasSubstr("mailto:"))) << "the form wins over an open address";
  EXPECT_THAT(pub, HasSubstr("<span class=\"lst-chip\">&lt;b&gt;top&lt;/b&gt;</span>"));
  EXPECT_THAT(pub, HasSubstr("Bern &amp; &lt;Umgebung&gt;"));
  EXPECT_THAT(pub, HasSubstr("<div class=\"sc-review lst-review\"><p>Safe <em>review</em></p></div>"));
  // No photos are set, so the photo area falls back to a placeholder that carries the make.
  EXPECT_THAT(pub, HasSubstr("<div class=\"sc-detail__photo sc-photo--none\" aria-hidden=\"true\"><span>Lancia</span>"));
  EXPECT_THAT(pub, HasSubstr("<a class=\"sc-powered\" href=\"/?ref=listing\">"));

  // InquiryEnabled is still true here: the sent note has to replace the form, and the hint in the
  // price card goes with it.
  v.InquirySent = true;
  auto sent = page(v);
  EXPECT_THAT(sent, HasSubstr("class=\"lst-sent\""));
  EXPECT_THAT(sent, Not(HasSubstr("lst-inquiry")));
  EXPECT_THAT(sent, Not(HasSubstr("lst-pricecard__hint")));

  // With the form off, the open address becomes the call to action. ContactKind picks the link
  // scheme, mailto for an email and tel for a phone, and the number goes into the link with its
  // blanks.
  v.InquirySent = v.InquiryEnabled = false;
  EXPECT_THAT(page(v), HasSubstr("<a class=\"btn btn--primary lst-cta\" href=\"mailto:seller@example.ch\">"));
  v.ContactKind = "phone";
  v.ContactReveal = "+41 79 000 00 00";
  EXPECT_THAT(page(v), HasSubstr("href=\"tel:+41 79 000 00 00\">"));

  // A preview with neither form nor contact shows the hint in the price card and no contact
  // button.
  ListingView preview = liveView();
  preview.Preview = true;
  preview.InquiryEnabled = false;
  preview.ContactReveal.clear();
  auto pre = page(preview);
  EXPECT_THAT(pre, HasSubstr("<body class=\"sc-body lst-preview\"><div class=\"lst-watermark\" role=\"note\">"));
  EXPECT_THAT(pre, HasSubstr("<p class=\"lst-pricecard__hint\">"));
  EXPECT_THAT(pre, Not(HasSubstr("lst-cta")));

  ListingView closed = liveView();
  // Price, form and contact are all still set, so this proves that Live alone takes them off the
  // page. Only the title and the closing notice are expected to stay.
  closed.Live = false;
  auto cl = page(closed, "de");
  EXPECT_THAT(cl, HasSubstr("<article class=\"sc-detail lst-closed\"><h1 class=\"sc-detail__title\">Lancia &lt;Fulvia&gt;"));
  EXPECT_THAT(cl, HasSubstr("Dieses Inserat ist nicht mehr aktiv."));
  EXPECT_THAT(cl, Not(HasSubstr("lst-pricecard")));
  EXPECT_THAT(cl, Not(HasSubstr("lst-inquiry")));
}

// Km and amount count only together with their HasKm and HasAmount flags. An empty optional leaves
// the flag untouched, so a visit at 0 km differs from one without a reading.
model::ServiceVisit visit(int year, int month, std::string type, std::optional<int64_t> km, std::optional<double> amount) {
  model::ServiceVisit s;
  s.Date = dateOf(year, month, 1);
  s.ServiceType = std::move(type);
  if (km) s.Km = *km, s.HasKm = true;
  if (amount) s.Amount = *amount, s.HasAmount = true;
  return s;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa". The markup looked for here cannot overlap itself.
size_t count(const std::string& s, std::string_view part) {
  size_t n = 0;
  for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

// The visits go in oldest first and must come out newest first, cut at twelve. The same view is
// then shown at the levels full, dated and summary.
TEST(ListingPage, ServiceTimelineShowsTheTwelveNewest) {
  auto v = liveView();
  v.ServiceLevel = "full";
  // Visit i is dated March 2010+i with 1000*i km and CHF 100+i. The last one, i = 12, gives the
  // 03.2022, 12'000 km and CHF 112 expected below; i = 0 is the thirteenth and drops out.
  for (int i = 0; i < 13; ++i) v.Visits.push_back(visit(2010 + i, 3, "Service " + std::to_string(i), 1000 * i, 100 + i));
  auto de = page(v, "de");
  EXPECT_EQ(count(de, "<li class=\"lst-tl\">"), 12u);
  EXPECT_THAT(de, HasSubstr("<p class=\"lst-tl__more\">+1 weitere Services</p>"));
  EXPECT_LT(de.find("Service 12"), de.find("Service 11")) << "newest first";
  EXPECT_THAT(de, Not(HasSubstr("Service 0<"))) << "the oldest is left out";
  EXPECT_THAT(de, HasSubstr("<span class=\"lst-tl__date\">03.2022</span>"));
  EXPECT_THAT(de, HasSubstr("<span class=\"lst-tl__km\">12&#39;000 km</span>"));
  EXPECT_THAT(de, HasSubstr("<span class=\"lst-tl__amount\">CHF 112</span>"));

  // 13 less 2 leaves 11, and the visit added next makes 12. That is exactly the limit, so the line
  // counting further services must vanish.
  v.Visits.erase(v.Visits.begin(), v.Visits.begin() + 2);  // 12 with the one below
  v.Visits.push_back(visit(2024, 5, "", std::nullopt, std::nullopt));
  // Eleven of the visits still carry an amount, so its absence from the page comes from the level
  // and not from the data.
  v.ServiceLevel = "dated";
  auto dated = page(v, "de");
  EXPECT_THAT(dated, Not(HasSubstr("lst-tl__more")));
  EXPECT_THAT(dated, Not(HasSubstr("lst-tl__amount")));
  // An empty service type falls back to the word "Service", and a visit without a reading leaves
  // out the km element altogether.
  EXPECT_THAT(dated, HasSubstr("<span class=\"lst-tl__title\">Service</span> </span>")) << "no title, no km";

  v.ServiceLevel = "summary";
  // The page takes the audit from the view, so the test has to compute it before rendering the
  // summary.
  v.Audit = model::AuditBooklet(v.Visits);
  auto summary = page(v, "de");
  EXPECT_THAT(summary, Not(HasSubstr("lst-timeline")));
  EXPECT_THAT(summary, HasSubstr("<p class=\"lst-section__note\">"));
}

TEST(ListingPage, SheetValueCurveAndViewerRing) {
  auto v = liveView();
  v.SpecSheet = true;
  v.Sheet = tgdata::SpecSheet{};
  // The second section has no rows and must be skipped, which is why only one section block is
  // counted below.
  v.Sheet->Sections = {{"sheet.section.engine", {{"sheet.row.power", "66 kW"}}}, {"sheet.section.empty", {}}};
  v.ValueCurve = true;
  v.ValueSeries = {1.0};
  v.Photos = true;
  v.PhotoIDs = {"A", "B", "C"};
  auto html = page(v);
  EXPECT_THAT(html, HasSubstr("<section class=\"lst-doc lst-sheet\">"));
  EXPECT_EQ(count(html, "<div class=\"lst-sheet__section\">"), 1u);
  EXPECT_THAT(html, HasSubstr("<dd class=\"lst-sheet__value\">66 kW</dd>"));
  // The text looked for is also the start of the chart's class, so this one check covers the
  // section and the chart.
  EXPECT_THAT(html, Not(HasSubstr("lst-value"))) << "one value draws no curve";
  EXPECT_THAT(html, HasSubstr("src=\"/verkauf/tok/c/c1/photo/A/medium\""));
  EXPECT_THAT(html, HasSubstr("sizes=\"(max-width: 992px) 92vw, 620px\""));
  // A's previous is C and its next B; C's next is A.
  EXPECT_THAT(html, HasSubstr("id=\"lst-lb-A\" popover=\"auto\""));
  // Each search starts at a dialog's id and runs on from there. In A's dialog the button to C must
  // come before the one to B, which tells previous from next; after C's id a button must lead on
  // to A.
  auto a = html.find("id=\"lst-lb-A\""), c = html.find("id=\"lst-lb-C\"");
  EXPECT_NE(html.find("data-lb-goto=\"lst-lb-C\"", a), std::string::npos);
  EXPECT_LT(html.find("data-lb-goto=\"lst-lb-C\"", a), html.find("data-lb-goto=\"lst-lb-B\"", a));
  EXPECT_NE(html.find("data-lb-goto=\"lst-lb-A\"", c), std::string::npos);
  // Three photos share one viewer script.
  EXPECT_EQ(count(html, "<script>"), 1u);

  v.ValueSeries = {0.4, 0.9, 1.0};
  EXPECT_THAT(page(v), HasSubstr("<div class=\"lst-value__chart\"><svg"));
  // Three equal values have no rise or fall to draw, so the curve is an empty string even though
  // there are enough points.
  v.ValueSeries = {0.5, 0.5, 0.5};
  EXPECT_EQ(lstValueSpark(v.ValueSeries), "");
  v.PhotoIDs = {"A"};
  EXPECT_THAT(page(v), Not(HasSubstr("<script>"))) << "one photo: no strip, no viewer";
  // First the empty section goes, then the remaining one loses its rows. The sheet itself is still
  // present, so its heading stays, with no section under it.
  v.Sheet->Sections.pop_back();
  v.Sheet->Sections.front().Rows.clear();
  EXPECT_THAT(page(v), HasSubstr("<section class=\"lst-doc lst-sheet\"><h2 class=\"lst-section__title\">Factory data sheet</h2></section>"));
}

// Calls the text helpers directly, so the results are plain text: the apostrophe in 24'500 is not
// yet escaped as it is on the page.
TEST(ListingTexts, PriceSublineAndAuditLine) {
  const i18n::Localizer de("de");
  ListingView v;
  // A fixed price with no amount set reads as a price on request. Once the mode is open to offers,
  // the amount set in between is ignored.
  v.PriceMode = "fixed";
  EXPECT_EQ(listingPriceLabel(de, v), "Preis auf Anfrage");
  v.PriceAmount = 24499.5;
  EXPECT_EQ(listingPriceLabel(de, v), "CHF 24'500");
  v.PriceMode = "open_to_offers";
  EXPECT_EQ(listingPriceLabel(de, v), "Offen für Angebote");

  // The drivetrain joins the subline only when Specs is on, and the dot only stands between two
  // parts. Year 0 counts as unknown, so with an empty drivetrain nothing is left.
  v.ModelYear = 2011;
  v.Drivetrain = "elektro";
  EXPECT_EQ(listingSubline(v), "2011");
  v.Specs = true;
  EXPECT_EQ(listingSubline(v), "2011 \u00b7 Elektro");
  v.ModelYear = 0;
  v.Drivetrain.clear();
  EXPECT_EQ(listingSubline(v), "");

  // No audit and a filled one are different cases: the first gives the sentence about a missing
  // history, the second the count, the word for a complete record and the years of the first and
  // last date.
  EXPECT_EQ(lstAuditLine(de, std::nullopt), "Keine Servicehistorie erfasst.");
  model::BookletAudit a;
  a.Count = 3;
  a.FirstDate = dateOf(2015, 4, 1);
  a.LastDate = dateOf(2021, 6, 1);
  a.Complete = true;
  EXPECT_EQ(lstAuditLine(de, a), "3 Einträge · lückenlos · 2015\u20132021");
}

// One listing for car c1 on a migrated database, with a counting data hook.
struct ListingDB {
  // Declared before the pool and therefore destroyed after it, so the directory outlives the
  // database file's last user.
  movantra::testing::TempDir dir;
  std::shared_ptr<db::Pool> writer;
  int calls = 0;
  ListingDataFn data;

  ListingDB() {
    writer = *db::Open(dir.file("movantra.db"));
    must("INSERT INTO profiles (id, name) VALUES ('anna', 'Anna')");
    must("INSERT INTO cars (id, name, make, model, owner_profile_id, nickname, first_registration, mfk_next_due, "
         "power_kw, drivetrain) VALUES ('c1', 'c1', 'Fiat', 'Panda', 'anna', NULL, '2011-05-03', '2027-03-31', 50, "
         "'benzin')");
    // The hook captures this, so the fixture must stay where it was built. It ignores its
    // arguments and returns the same two visits and values each time; calls tells whether the
    // loader asked for them.
    data = [this](db::Conn&, std::string_view) {
      ++calls;
      return ListingData{.Visits = {visit(2020, 1, "Ölwechsel", 10000, 200), visit(2021, 1, "Service", 20000, 300)},
                         .ValueSeries = {1.0, 0.8},
                         .Sheet = std::nullopt};
    };
  }
  ~ListingDB() { (void)writer->close(); }
  template <class... A>
  void must(std::string_view sql, const A&... args) {
    // A failed statement throws with its SQL text, which ends the test at the cause instead of at
    // a later, puzzling expectation.
    auto r = writer->exec(sql, args...);
    if (!r) throw std::runtime_error(std::string(sql) + ": " + r.error().message);
  }
  ListingView load(const std::string& disclosure) {
    // The old listing goes first so that id L1 and token tok can be used again. A test may call
    // load repeatedly, and each call sees only its own disclosure.
    must("DELETE FROM car_listings");
    must("INSERT INTO car_listings (id, car_id, status, disclosure, public_token) VALUES ('L1', 'c1', 'active', ?, 'tok')",
         disclosure);
    auto v = loadListingView(*writer, "tok", false, data);
    // The result has two layers: an error from the database, or success without a listing. Both
    // mean a broken setup here, so both throw.
    if (!v || !*v) throw std::runtime_error("no view");
    return **v;
  }
};

// The contact form is offered only for a seller's address the mailer can
// use: a phone number or an address outside ASCII saved before shows none.
TEST(LoadListingView, TheFormOnlyForAnAddressTheMailerCanUse) {
  ListingDB t;
  // The mail settings stay the same for the five cases, so the contact value alone decides whether
  // the form is offered.
  t.must(
      "INSERT INTO settings (profile_id, key, value) VALUES ('default', 'smtp_host', '127.0.0.1'), "
      "('default', 'smtp_from', 'movantra@example.com')");
  // An umlaut in the domain is accepted, since a domain has an ASCII form; one before the @ is
  // not.
  for (auto [value, offered] : std::vector<std::pair<std::string, bool>>{{"anna@example.ch", true},
                                                                         {"anna@exämple.ch", true},
                                                                         {"079 123 45 67", false},
                                                                         {"anna.müller@example.ch", false},
                                                                         {"", false}}) {
    nlohmann::json d = {{"contact_value", value}};
    EXPECT_EQ(t.load(d.dump()).InquiryEnabled, offered) << value;
  }
}

// Each load replaces the disclosure, while calls keeps adding up over the whole test, so the
// expected counts depend on the order of the steps.
TEST(LoadListingView, AppliesTheDisclosureAndCallsTheHookOnlyWhenNeeded) {
  ListingDB t;
  // The car row does hold power, drivetrain, registration and inspection dates. An empty
  // disclosure must keep them all out of the view.
  auto bare = t.load("{}");
  EXPECT_EQ(t.calls, 0);
  EXPECT_EQ(bare.Title, "Fiat Panda");
  EXPECT_FALSE(bare.Specs);
  EXPECT_EQ(bare.PowerKw, 0);
  EXPECT_TRUE(bare.Drivetrain.empty());
  EXPECT_TRUE(bare.FirstReg.empty());
  EXPECT_FALSE(bare.MFK);

  // These fields come from the car row, so the hook is still not called. The full dates shrink to
  // their year: 2011-05-03 becomes "2011".
  auto specs = t.load(R"({"specs":true,"mfk":true})");
  EXPECT_EQ(specs.FirstReg, "2011");
  EXPECT_EQ(specs.MFKUntil, "2027");
  EXPECT_EQ(specs.PowerKw, 50);
  EXPECT_EQ(t.calls, 0);

  auto summary = t.load(R"({"service_history":"summary"})");
  EXPECT_EQ(t.calls, 1);
  EXPECT_EQ(summary.Visits.size(), 2u);
  ASSERT_TRUE(summary.Audit);
  EXPECT_EQ(summary.Audit->Count, 2);

  // Provenance needs the audit and the curve its values, yet one hook call serves both. The visits
  // it returned are dropped from the view because the history itself is not disclosed.
  auto none = t.load(R"({"service_history":"none","provenance":true,"value_curve":true})");
  EXPECT_EQ(t.calls, 2);
  EXPECT_TRUE(none.Visits.empty());
  EXPECT_TRUE(none.Audit.has_value());
  EXPECT_EQ(none.ValueSeries, (std::vector<double>{1.0, 0.8}));

  // The car was created without nickname or model year, so each update adds one more part to the
  // title.
  t.must("UPDATE cars SET nickname = 'Pandina' WHERE id = 'c1'");
  // The heading names make and model (and the year where known) before the
  // nickname.
  EXPECT_EQ(t.load("{}").Title, "Fiat Panda \u2013 Pandina");
  t.must("UPDATE cars SET model_year = 2011 WHERE id = 'c1'");
  EXPECT_EQ(t.load("{}").Title, "Fiat Panda (2011) \u2013 Pandina");

  // A preview turns everything on and counts; a revoked grant finds nothing.
  t.must("INSERT INTO car_listing_grants (id, listing_id, expires_at) VALUES ('g1', 'L1', datetime('now', '+1 minute'))");
  // The listing still has the empty disclosure of the last load, so the specs and the full history
  // seen here come from the preview itself.
  auto pre = LoadGrantPreview(*t.writer, "g1", t.data);
  ASSERT_TRUE(pre && *pre);
  EXPECT_TRUE((*pre)->Preview);
  EXPECT_TRUE((*pre)->Specs);
  EXPECT_EQ((*pre)->ServiceLevel, "full");
  EXPECT_EQ(*t.writer->queryValue<int64_t>("SELECT view_count FROM car_listing_grants"), 1);
  t.must("UPDATE car_listing_grants SET revoked_at = CURRENT_TIMESTAMP");
  // The grant has not expired yet, so only the revocation can hide it. That is a successful result
  // with no view in it, not an error.
  auto gone = LoadGrantPreview(*t.writer, "g1", t.data);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

}  // namespace
}  // namespace movantra::features::showcase
