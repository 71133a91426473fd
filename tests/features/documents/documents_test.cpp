// The unified document list, its rows and the documents section and tab.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "features/documents/page.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "reminders/reminders.hpp"
#include "web/html.hpp"

namespace movantra::features::documents {
namespace {

using std::chrono::hours;
// This clock reads 15 June 2026, 10:00 UTC, and is passed to each builder, so expiry results do
// not depend on the day the tests run.
const model::Time kNow = model::Time{std::chrono::sys_days{std::chrono::year{2026} / 6 / 15}} + hours(10);
// Midnight UTC of the same day. The helpers count creation and entry dates back from here.
const model::Time kDay = std::chrono::floor<std::chrono::days>(kNow);

// With horizon 0 the request carries no reminder horizon and the builders use their default. The
// expiry cases below place that default under 45 days.
http::Request request(std::string lang = "de", int64_t horizon = 0) {
  http::Request r;
  i18n::WithLocalizer(r, i18n::NewLocalizer(lang));
  if (horizon > 0) reminders::WithReminderHorizon(r, horizon);
  return r;
}

// The role decides which of a car's documents are listed, so tests that need a restricted car pass
// "viewer".
model::CarAnalysis car(std::string id, std::string model, std::string role = "owner") {
  model::CarAnalysis a;
  a.Car.ID = std::move(id);
  a.Car.Make = "VW";
  a.Car.Model = std::move(model);
  a.Car.Category = "sedan";
  a.ViewerRole = std::move(role);
  return a;
}

// A higher createdDay means a newer document: 1 gives 17 May 2026 (29 days before kDay) and 7
// gives 23 May. ValidTo stays unset, so a test that needs an expiry sets it itself.
model::UserDocument doc(std::string id, std::string kind, std::vector<std::string> cars, int createdDay,
                        std::string title = "", std::string contentType = "application/pdf") {
  model::UserDocument d;
  d.ID = std::move(id);
  d.Kind = std::move(kind);
  d.Title = std::move(title);
  d.CarIDs = std::move(cars);
  d.ContentType = std::move(contentType);
  d.CreatedAt = kDay - std::chrono::days(30 - createdDay);
  return d;
}

// Writes each row as document@car in list order, so one string comparison checks content and order
// together. Nothing after the @ means the row belongs to no single car, as in "u1@,u1@c1".
std::string ids(const std::vector<Document>& docs) {
  std::string out;
  for (const auto& d : docs) out += (out.empty() ? "" : ",") + d.DocumentID + "@" + d.CarID;
  return out;
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Two owned cars, a car seen as viewer; a policy on three cars, a personal
// licence, and the viewer car's photo, registration document and scans.
struct Fixture {
  // The first two cars take the default owner role. c3 differs only in its role, which is what
  // removes its registration document, booklet and invoice from the list.
  std::vector<model::CarAnalysis> cars{car("c1", "Golf"), car("c2", "Polo"), car("c3", "Up", "viewer")};
  // Creation days rise from 1 to 7 in listed order, so sorting by recency has to reverse the list
  // and cannot pass by leaving it alone.
  std::vector<model::UserDocument> docs{
      doc("u1", "insurance", {"c1", "c2", "c3"}, 1, "Police"),
      doc("u2", "licence", {}, 2, "Fuehrerschein"),
      doc("p3", "photo", {"c3"}, 3, "", "image/jpeg"),
      doc("a3", "ausweis", {"c3"}, 4, "", "image/jpeg"),
      doc("b3", "booklet", {"c3"}, 5),
      doc("i3", "invoice", {"c3"}, 6),
      doc("w1", "warranty", {"c1"}, 7, "Garantie"),
  };
};

TEST(BuildDocuments, SharedPersonalAndViewerEntries) {
  Fixture f;
  auto req = request();
  auto list = BuildDocuments(req, f.cars, f.docs, kNow);
  // The policy: the cross-vehicle entry, then one per car; the viewer car
  // keeps only its photo, without delete.
  EXPECT_EQ(ids(list), "u1@,u1@c1,u1@c2,u1@c3,u2@,p3@c3,w1@c1");
  // All four rows come from u1, so they share the span of 3 and the warning that deletion affects
  // every car. Row 0 names no car, hence it has nothing to unlink and no vehicle page to link to.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].SpanCount, 3);
    EXPECT_EQ(list[i].DeleteConfirm, "Dieses Dokument gilt für 3 Fahrzeuge und wird für alle gelöscht. Fortfahren?");
    EXPECT_EQ(list[i].UnlinkURL.empty(), i == 0);
    EXPECT_EQ(list[i].LinkURL.empty(), i == 0);
  }
  EXPECT_EQ(list[3].UnlinkURL, "/api/documents/u1/cars/c3");
  // u2 lists no cars, so its question is the plain one and there is no vehicle link.
  EXPECT_EQ(list[4].DeleteConfirm, "Dieses Dokument löschen?");
  EXPECT_TRUE(list[4].LinkURL.empty());
  // p3 was created without a title, so the row falls back to the name of its kind.
  EXPECT_EQ(list[5].Title, "Fahrzeugfoto");
  EXPECT_TRUE(list[5].DeleteURL.empty());
  EXPECT_EQ(list[5].OpenURL, "/api/cars/c3/photo/p3/full");
  // A document on a single car keeps SpanCount at 0, not 1, and offers no unlink.
  EXPECT_EQ(list[6].SpanCount, 0);
  EXPECT_TRUE(list[6].UnlinkURL.empty());

  // The four rows of u1 fold into its cross-vehicle entry, leaving one row per document. The order
  // follows creation days 7, 3, 2, 1.
  auto recent = SortDocumentsByRecency(list);
  EXPECT_EQ(ids(recent), "w1@c1,p3@c3,u2@,u1@");
  // Counts distinct documents, not rows: the seven rows hold u1, u2, p3 and w1, spread over c1, c2
  // and c3.
  auto n = SummarizeDocuments(req, list);
  EXPECT_EQ(n.Documents, 4);
  EXPECT_EQ(n.Cars, 3);
  // Keeps the rows without a car and puts the newer first: u2 (day 2) precedes u1 (day 1), the
  // reverse of the built list.
  EXPECT_EQ(ids(PersonalOrSharedDocuments(list)), "u2@,u1@");
  // This filter keeps the built order, u1 before w1, whereas the grouping below sorts the same two
  // rows the other way round.
  EXPECT_EQ(ids(DocumentsForCar(list, "c1")), "u1@c1,w1@c1");
  auto groups = GroupDocumentsByCar(f.cars, list);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].Car.ID, "c1");
  EXPECT_EQ(ids(groups[0].Docs), "w1@c1,u1@c1");  // newest document date first
}

TEST(BuildDocuments, CarDocumentsOfAnOwner) {
  auto a = car("c1", "Golf");
  // The invoice i1 points at this entry and takes its title, amount and date from it. The date is
  // three days back, well after the scan's own creation day, so the two cannot be confused.
  model::Entry e;
  e.ID = "e1";
  e.Date = kDay - std::chrono::days(3);
  e.Description = "Grosser Service";
  e.Category = "werkstatt";
  e.Amount = 1234.5;
  a.Entries = {e};
  // The booklet finds its date through this visit. Its id e2 is not among the car's entries, so a
  // lookup in Entries alone would miss it.
  model::ServiceVisit v;
  v.EntryID = "e2";
  v.Date = kDay - std::chrono::days(9);
  a.ServiceVisits = {v};
  auto inv = doc("i1", "invoice", {"c1"}, 1, "Scan");
  inv.EntryID = "e1";
  auto lost = doc("i2", "invoice", {"c1"}, 2);
  // No entry has this id. The invoice must still be listed, with a plain title and a link that
  // names no entry.
  lost.EntryID = "gone";
  auto booklet = doc("b1", "booklet", {"c1"}, 3, "Seite");
  booklet.EntryID = "e2";
  // Of the two registration documents the one listed first, a1, is kept although a2 is newer. The
  // last two sit on a car that is not passed in: the photo is dropped, the vignette stays.
  std::vector<model::UserDocument> docs{inv, lost, booklet, doc("a1", "ausweis", {"c1"}, 4),
                                        doc("a2", "ausweis", {"c1"}, 5), doc("x", "photo", {"elsewhere"}, 6),
                                        doc("y", "vignette", {"elsewhere"}, 7, "Vignette 26")};
  // The language changes the thousands separator of the amount, while ids, links and dates must
  // come out equal in both runs.
  for (auto [lang, title] : {std::pair{"de", "Grosser Service · CHF 1'234.50"}, {"en", "Grosser Service · CHF 1,234.50"}}) {
    auto list = BuildDocuments(request(lang), {a}, docs, kNow);
    // Stops here on a mismatch, because the checks below index into the list.
    ASSERT_EQ(ids(list), "i1@c1,i2@c1,b1@c1,a1@c1,y@elsewhere");
    EXPECT_EQ(list[0].Title, title);
    // An invoice whose entry was found gets the service chip; the one with the missing entry gets
    // the muted chip.
    EXPECT_EQ(list[0].ChipClass, "icon-chip--service");
    EXPECT_EQ(list[0].LinkURL, "/fahrzeug/c1?tab=journal&entry=e1");
    EXPECT_EQ(list[0].DomainDate, e.Date);
    EXPECT_EQ(list[1].ChipClass, "icon-chip--muted");
    EXPECT_EQ(list[1].LinkURL, "/fahrzeug/c1?tab=journal");
    // Invoices are deleted through their car's address, unlike uploaded documents, whose address
    // holds just the document id.
    EXPECT_EQ(list[1].DeleteURL, "/api/cars/c1/documents/i2");
    EXPECT_EQ(list[2].DomainDate, v.Date);
    // The scan is opened by the id of its service record, e2, not by the document id b1.
    EXPECT_EQ(list[2].OpenURL, "/api/service-records/e2/scan");
    EXPECT_EQ(list[4].CarName, "");  // an uploaded document keeps its unknown car
  }
  // i2 has neither entry nor title and shows its kind. The booklet shows its kind too, so its own
  // title "Seite" is not used.
  auto de = BuildDocuments(request("de"), {a}, docs, kNow);
  EXPECT_EQ(de[1].Title, "Rechnung");
  EXPECT_EQ(de[2].Title, "Serviceheft");
  EXPECT_EQ(de[1].DeleteConfirm, "Scan löschen? Der Eintrag selbst bleibt bestehen.");
}

TEST(BuildDocuments, ExpiryStatusFromTheValidityEnd) {
  struct Case {
    hours offset;
    // 0 means no horizon on the request.
    int64_t horizon;
    std::string status, chip;
  };
  // Offsets from today's date (15.06.2026, 12:00 in Zurich): the policy
  // runs to the end of its last day.
  const std::vector<Case> cases = {
      {hours(0), 0, "soon", "icon-chip--service"},        {-hours(24), 0, "overdue", "icon-chip--repair"},
      {hours(24 * 45), 60, "soon", "icon-chip--service"}, {hours(24 * 45), 0, "ok", "icon-chip--muted"},
      {hours(24 * 30), 30, "soon", "icon-chip--service"}, {hours(24 * 31), 30, "ok", "icon-chip--muted"},
  };
  for (const auto& c : cases) {
    auto d = doc("u", "insurance", {}, 1, "Police");
    // Offset 0 ends the policy today: it is still "soon" although kNow is past the start of the
    // day, and one day earlier is "overdue". The horizon is inclusive, so with 30 days an end in
    // 30 days is "soon" and one in 31 is "ok".
    d.ValidTo = model::truncateToDay(kNow) + c.offset;
    auto list = BuildDocuments(request("de", c.horizon), {}, {d}, kNow);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ExpiryStatus, c.status) << c.offset.count();
    EXPECT_EQ(list[0].ChipClass, c.chip) << c.offset.count();
  }
  // Without an end date the status stays empty rather than "ok", and the summary does not count
  // the document as due soon.
  auto none = BuildDocuments(request(), {}, {doc("u", "insurance", {}, 1)}, kNow);
  EXPECT_EQ(none[0].ExpiryStatus, "");
  EXPECT_EQ(SummarizeDocuments(request(), none).Soon, 0);
}

TEST(DocumentView, SequenceAndFilter) {
  Fixture f;
  auto req = request();
  // Sequence: u2@, u1@ (band), then c1: w1, u1; c2: u1; c3: p3, u1.
  auto [first, ok1] = BuildDocumentView(req, f.cars, f.docs, "u2", "", "", kNow);
  ASSERT_TRUE(ok1);
  EXPECT_EQ(first.PrevID, "");
  EXPECT_EQ(first.NextID, "u1");
  EXPECT_EQ(first.NextCar, "");
  // An uploaded document comes with the values for its edit form; the photo further down has none.
  ASSERT_TRUE(first.Edit);
  EXPECT_EQ(first.Edit->Kind, "licence");
  // u1 occurs four times in the sequence, so the car is needed to find the position. At c2 the
  // neighbours are u1 at c1 and p3 at c3, which is why the car is returned along with each
  // neighbour's id.
  auto [mid, ok2] = BuildDocumentView(req, f.cars, f.docs, "u1", "c2", "all", kNow);
  ASSERT_TRUE(ok2);
  EXPECT_EQ(mid.Doc.CarID, "c2");
  EXPECT_EQ(mid.PrevID + "@" + mid.PrevCar, "u1@c1");
  EXPECT_EQ(mid.NextID + "@" + mid.NextCar, "p3@c3");
  auto [last, ok3] = BuildDocumentView(req, f.cars, f.docs, "u1", "c3", "", kNow);
  ASSERT_TRUE(ok3);
  EXPECT_EQ(last.NextID, "");
  EXPECT_EQ(last.PrevID, "p3");
  // The filter narrows the sequence as well: p3 is the only photo, so there is nothing to step to.
  auto [photo, ok6] = BuildDocumentView(req, f.cars, f.docs, "p3", "c3", "photo", kNow);
  ASSERT_TRUE(ok6);
  EXPECT_FALSE(photo.Edit);
  EXPECT_EQ(photo.PrevID + photo.NextID, "");
  EXPECT_EQ(photo.KindLabel, "Fahrzeugfoto");
  // From the recent list (no vehicle) a shared document opens its cross-vehicle entry.
  auto [shared, ok7] = BuildDocumentView(req, f.cars, f.docs, "u1", "", "", kNow);
  ASSERT_TRUE(ok7);
  EXPECT_EQ(shared.Doc.CarID, "");
  EXPECT_EQ(shared.PrevID, "u2");
  // Licence and warranty share this bucket, so the steps skip u1 and lead from w1 straight back to
  // u2.
  auto [other, ok4] = BuildDocumentView(req, f.cars, f.docs, "w1", "c1", "sonstiges", kNow);
  ASSERT_TRUE(ok4);
  EXPECT_EQ(other.PrevID, "u2");
  // w1 exists but lies outside the chosen filter. The lookup fails instead of falling back to the
  // full list.
  auto [none, ok5] = BuildDocumentView(req, f.cars, f.docs, "w1", "c1", "insurance", kNow);
  EXPECT_FALSE(ok5);
  // The document and car are fixed when the markup is written, while the filter is read from the
  // page's signal at the moment of the click.
  EXPECT_EQ(DocViewerOpenJS("u1", "c2"), "@post('/api/documents/u1/show?car=c2&kind=' + $_docsKind)");
}

TEST(DocumentFilters, BucketsAndExpressions) {
  // Photos and policies have buckets of their own. The other kinds here, the unknown "whatever"
  // included, end in "sonstiges".
  for (auto [kind, bucket] : {std::pair{"photo", "photo"}, {"insurance", "insurance"}, {"licence", "sonstiges"},
                              {"warranty", "sonstiges"}, {"vignette", "sonstiges"}, {"whatever", "sonstiges"}})
    EXPECT_EQ(FilterBucket(kind), bucket);
  // Quotes and backslashes must be escaped, as the result is pasted into a JavaScript expression.
  EXPECT_EQ(jsStringArray({"photo", "in\"v\\"}), R"(["photo","in\"v\\"])");
  // Two photos and a licence give two buckets: duplicates collapse, and the licence is named by
  // its bucket rather than its kind.
  std::vector<Document> docs(3);
  docs[0].Kind = "photo";
  docs[1].Kind = "licence";
  docs[2].Kind = "photo";
  EXPECT_EQ(filterHasResultsExpr(docs), R"($_docsKind === 'all' || ["photo","sonstiges"].includes($_docsKind))");
}

TEST(DocumentRow, ExpiryBadgeThumbnailsAndActions) {
  auto req = request();
  auto d = doc("u1", "insurance", {}, 1, "Police <b>");
  // Ten days ahead is 25.06.2026, inside the default horizon.
  d.ValidTo = kNow + hours(24 * 10);
  auto photo = doc("p1", "photo", {"c1"}, 2, "", "image/jpeg");
  auto img = doc("u2", "other", {"c1"}, 3, "Scan", "image/png");
  auto shared = doc("u3", "contract", {"c1", "c2"}, 4, "Vertrag");
  // u3 also names c2, which is not passed in, yet its row still says 2 vehicles: the span counts
  // the document's car ids, not the cars found.
  auto list = BuildDocuments(req, {car("c1", "Golf")}, {d, photo, img, shared}, kNow);
  // Renders one row on its own; the car's name is left out unless asked for.
  auto row = [&](const Document& x, bool showCar = false) {
    web::Html h;
    documentRow(h, req, x, showCar);
    return h.str();
  };
  std::string policy = row(list[0]);
  EXPECT_TRUE(has(policy, "Police &lt;b&gt;"));
  EXPECT_TRUE(has(policy, "gültig bis 25.06.2026"));
  EXPECT_TRUE(has(policy, "doc-row__expiry doc-row__expiry--soon\">bald fällig"));
  EXPECT_TRUE(has(policy, "icon-chip icon-chip--service"));
  EXPECT_FALSE(has(policy, "doc-row__thumb"));
  EXPECT_FALSE(has(policy, "doc-row__link"));
  EXPECT_TRUE(has(policy, "deldoc_u1"));
  // The browser does the filtering: each row carries its own condition, with the quotes escaped
  // because it sits in an attribute.
  EXPECT_TRUE(has(policy, "data-show=\"$_docsKind === &#39;all&#39; || $_docsKind === &#39;insurance&#39;\""));
  // Car photos have a separate thumbnail address. An uploaded image has none and loads the file
  // itself, lazily.
  EXPECT_TRUE(has(row(list[1]), "src=\"/api/cars/c1/photo/p1/thumb\""));
  EXPECT_TRUE(has(row(list[2]), "src=\"/api/documents/u2/file\" loading=\"lazy\""));
  EXPECT_FALSE(has(row(list[2]), "Golf"));
  EXPECT_TRUE(has(row(list[2], true), "activity-row__sub\">· VW Golf"));
  std::string cross = row(list[3]);
  EXPECT_TRUE(has(cross, "· gilt für 2 Fahrzeuge"));
  // The cross-vehicle row stands for no single car, so there is nothing to detach it from.
  EXPECT_FALSE(has(cross, "doc-row__unlink"));
  std::string perCar = row(list[4]);
  // The key holds document and car, which keeps the rows of one shared document apart.
  EXPECT_TRUE(has(perCar, "unlinkdoc_u3_c1"));
  EXPECT_TRUE(has(perCar, "doc-row__link"));
  web::Html h;
  docViewerRow(h, "<Art>", "a & b");
  EXPECT_EQ(h.str(), "<div class=\"doc-viewer__metarow\"><dt>&lt;Art&gt;</dt><dd>a &amp; b</dd></div>");
}

// The source directory is compiled in, so an update writes into the source tree, whatever
// directory the tests run from.
std::string goldenPath(const std::string& name) {
  return std::string(MOVANTRA_SOURCE_DIR) + "/tests/features/documents/golden/documents/" + name;
}

// The golden file's text; MOVANTRA_UPDATE_GOLDEN=1 writes got first.
std::string golden(const std::string& name, const std::string& got) {
  // The temporary stream is closed at the end of this statement, so the read below sees the
  // complete text. Setting the variable to any value triggers the write, even 0.
  if (std::getenv("MOVANTRA_UPDATE_GOLDEN")) std::ofstream(goldenPath(name), std::ios::binary) << got << "\n";
  std::ifstream in(goldenPath(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  // Removes the one newline added on writing. A missing file gives an empty text, which then fails
  // the comparison with any real output.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// One tag per line, so a difference shows where it is.
std::string lines(const std::string& html) {
  std::string out;
  for (size_t i = 0; i < html.size(); ++i) {
    // The check on i keeps a blank line from appearing before the first tag: "<p>a</p>" becomes
    // "<p>a" and "</p>".
    if (html[i] == '<' && i > 0) out += '\n';
    out += html[i];
  }
  return out;
}

TEST(DocumentsGolden, SectionAndTab) {
  Fixture f;
  // Must be set before the first rendering, since the golden files are compared with this state of
  // the car.
  f.cars[0].Car.PhotoUpdatedAt = kNow;
  auto req = request();
  auto render = [&](auto&& fn) {
    web::Html h;
    fn(h);
    return lines(h.str());
  };
  std::string empty = render([&](web::Html& h) { DocumentsSection(h, req, f.cars, {}, kNow); });
  EXPECT_EQ(empty, golden("section_empty.html", empty));
  std::string filled = render([&](web::Html& h) { DocumentsSection(h, req, f.cars, f.docs, kNow); });
  EXPECT_EQ(filled, golden("section_filled.html", filled));
  // The same documents are rendered for an owned car and then for the car seen as viewer, so the
  // two golden files show what the role changes.
  std::string owner = render([&](web::Html& h) { carDocumentsPanel(h, req, f.cars[0], f.docs, kNow); });
  EXPECT_EQ(owner, golden("tab_owner.html", owner));
  std::string viewer = render([&](web::Html& h) { carDocumentsPanel(h, req, f.cars[2], f.docs, kNow); });
  EXPECT_EQ(viewer, golden("tab_viewer.html", viewer));
  // With no documents the tab shows its hint and leaves out the filter control.
  std::string none = render([&](web::Html& h) { carDocumentsPanel(h, req, f.cars[1], {}, kNow); });
  EXPECT_TRUE(has(none, "section-hint\">Noch keine Dokumente"));
  EXPECT_FALSE(has(none, "segmented"));
}

}  // namespace
}  // namespace movantra::features::documents
