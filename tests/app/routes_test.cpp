/*
 * Checks the assembled program's routing in-process, without a socket, and separately checks the
 * VIN rule on a few strings. Two text tables are parsed into rows, each row's pattern is turned
 * into a concrete path, and the program's router must name that same pattern as the one that
 * serves it. Other tests send whole requests through the handler and look at the status, headers
 * and body, or at the events that arrive on the bus for a given tab. Each route test builds its
 * own Assembled, which sets up the program on a temporary database and closes it at the end, and
 * must confirm that setup succeeded before using it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/setup.hpp"
#include "bus/bus.hpp"
#include "features/ledger/package.hpp"
#include "support.hpp"
#include "testclient.hpp"

namespace movantra::features::ledger {
namespace {

using movantra::testing::Recorder;
using movantra::testing::TempDir;
using movantra::testing::makeRequest;

// mount, method, path, handler: the feature's published route map.
constexpr const char* kExpected = R"(
page GET    / Uebersicht
page GET    /uebersicht Uebersicht
page GET    /vergleich Vergleich
page GET    /auswertungen Auswertungen
page GET    /fahrzeuge Fahrzeuge
page GET    /fahrzeug/{id} CarDetail
page GET    /fahrzeug/{id}/upload MCPUploadPage
page POST   /fahrzeug/{id}/upload MCPUploadSubmit
page GET    /termine Termine
page GET    /dokumente Dokumente
page GET    /papiere Papiere
page GET    /data-privacy DataPrivacy
page GET    /auszeichnungen Auszeichnungen
api  GET    /sse LiveSSE
api  POST   /update-check/show ShowUpdateNotes
api  GET    /backup DownloadBackup
api  POST   /restore RestoreBackup
api  POST   /backup/integrity-check CheckBackupIntegrity
api  POST   /restart RestartToApplyRestore
api  POST   /backup/restore-from-s3 RestoreFromS3
api  POST   /factory-reset FactoryReset
api  POST   /backup/new-generation StartNewGeneration
api  POST   /data-export StartDataExport
api  GET    /data-export/{token} DownloadDataExport
api  GET    /cars/{id}/export/csv ExportCarCSV
api  GET    /cars/{id}/werksdatenblatt.pdf DownloadWerksdatenblatt
api  GET    /cars/{id}/report/{kind} DownloadCarReport
api  GET    /cars/{id}/tg-pdf ViewOriginalTypenschein
api  GET    /cars/{id}/photo/{variant} GetCarPhoto
api  GET    /cars/{id}/photo/{docID}/{variant} GetCarPhotoDoc
api  GET    /cars/{id}/share-card/{template} ShareCardImage
api  POST   /cars CreateCar
api  POST   /cars/scan ScanRegistration
api  POST   /cars/lookup LookupCar
api  QUERY  /cars/suggest-make SuggestCarFormMake
api  QUERY  /cars/suggest-model SuggestCarFormModel
api  QUERY  /cars/apply-model ApplyCarFormModel
api  PUT    /cars/{id} UpdateCar
api  DELETE /cars/{id} DeleteCar
api  POST   /cars/{id}/photo UploadCarPhoto
api  POST   /cars/{id}/photo/{docID}/cover SetCarPhotoCover
api  POST   /cars/{id}/photos/order ReorderCarPhotos
api  DELETE /cars/{id}/photo/{docID} DeleteCarPhotoOne
api  POST   /cars/{id}/primary SetPrimaryCar
api  DELETE /cars/{id}/primary UnsetPrimaryCar
api  POST   /cars/{id}/plate-group SetPlateGroup
api  POST   /cars/{id}/dispose DisposeCar
api  DELETE /cars/{id}/dispose ReactivateCar
api  POST   /cars/{id}/public SetCarPublic
api  DELETE /cars/{id}/public UnsetCarPublic
api  POST   /cars/{id}/shares ShareCar
api  POST   /cars/{id}/odometer UpdateOdometer
api  POST   /cars/{id}/history ViewCarHistory
api  POST   /cars/new ShowCarFormNew
api  POST   /cars/{id}/edit ShowCarFormEdit
api  POST   /cars/{id}/edit/costs ShowCarFormEditCosts
api  POST   /cars/{id}/share ShowShareModal
api  POST   /cars/{id}/plate-group/show ShowPlateGroup
api  POST   /cars/{id}/transfer/show ShowTransfer
api  POST   /cars/{id}/story ShowStoryModal
api  POST   /cars/{id}/odometer/new ShowOdometer
api  POST   /cars/{id}/review/edit ShowReviewEditor
api  QUERY  /cars/{id}/review/preview PreviewReview
api  POST   /cars/{id}/review SaveReview
api  POST   /cars/{id}/listing/show ShowSellModal
api  POST   /cars/{id}/listing SaveListing
api  POST   /cars/{id}/listing/withdraw WithdrawListing
api  POST   /cars/{id}/listing/grant CreateListingGrant
api  POST   /cars/{id}/listing/grant/{grantID}/revoke RevokeListingGrant
api  POST   /cars/{id}/listing/sold MarkListingSold
api  POST   /cars/{id}/sale-dossier StartSaleDossier
api  POST   /cars/{id}/charges AddCharge
api  PUT    /charges/{id} UpdateCharge
api  DELETE /charges/{id} DeleteCharge
api  POST   /charges/{id}/confirm ConfirmChargePaid
api  POST   /cars/{id}/charges/new ShowChargeFormNew
api  POST   /charges/{id}/edit ShowChargeFormEdit
api  POST   /charges/{id}/confirm/new ShowChargeConfirm
api  POST   /cars/{id}/intervals AddServiceInterval
api  POST   /cars/{id}/intervals/seed SeedServiceIntervals
api  PUT    /intervals/{id} UpdateServiceInterval
api  DELETE /intervals/{id} DeleteServiceInterval
api  POST   /cars/{id}/battery AddBatteryReading
api  DELETE /battery/{id} DeleteBatteryReading
api  POST   /cars/{id}/swap AddSwap
api  POST   /cars/{id}/service/{item}/done CompleteService
api  POST   /cars/{id}/mfk/done CompleteMFK
api  POST   /cars/{id}/abgas/done CompleteAbgas
api  POST   /cars/{id}/booklet AddServiceRecords
api  POST   /cars/{id}/intervals/new ShowServiceIntervalNew
api  POST   /intervals/{id}/edit ShowServiceIntervalEdit
api  POST   /cars/{id}/battery/new ShowBatteryReadingNew
api  POST   /cars/{id}/swap/new ShowTyreSwap
api  POST   /cars/{id}/service/{item}/done/new ShowServiceDone
api  POST   /cars/{id}/mfk/done/new ShowMFKDone
api  POST   /cars/{id}/abgas/done/new ShowAbgasDone
api  POST   /cars/{id}/valuations AddValuation
api  DELETE /valuations/{id} DeleteValuation
api  POST   /cars/{id}/impairments AddValueImpairment
api  DELETE /impairments/{id} DeleteValueImpairment
api  POST   /cars/{id}/valuations/new ShowValuationNew
api  POST   /cars/{id}/impairments/new ShowValueImpairmentNew
api  POST   /cars/{id}/trips/start StartTrip
api  POST   /cars/{id}/trips AddTrip
api  POST   /trips/{id}/stop StopTrip
api  POST   /trips/{id}/waypoint WaypointTrip
api  POST   /trips/{id}/points StreamPoints
api  PUT    /trips/{id} UpdateTrip
api  DELETE /trips/{id} DeleteTrip
api  POST   /places AddNamedLocation
api  DELETE /places/{id} DeleteNamedLocation
api  POST   /clients AddTripClient
api  PUT    /clients/{id} UpdateTripClient
api  DELETE /clients/{id} DeleteTripClient
api  POST   /statement IssueStatement
api  POST   /cars/{id}/trips/new ShowTripFormNew
api  POST   /trips/{id}/stop/new ShowTripStop
api  POST   /trips/{id}/drive ShowDriveView
api  POST   /trips/{id}/edit ShowTripFormEdit
api  POST   /places/new ShowPlaceNew
api  POST   /trips/{id}/map ShowTripMap
api  POST   /clients/new ShowClientNew
api  POST   /clients/{id}/edit ShowClientEdit
api  POST   /statement/new ShowStatementNew
api  POST   /tco-wizard ShowTCOWizard
api  QUERY  /tco-wizard/estimate WizardEstimate
api  POST   /tco-wizard/save SaveWizardCar
api  QUERY  /tco-wizard/suggest-make SuggestWizardMake
api  QUERY  /tco-wizard/suggest-model SuggestWizardModel
api  QUERY  /tco-wizard/apply-model ApplyWizardModel
api  POST   /cars/{id}/entries AddEntry
api  POST   /cars/{id}/entries/batch AddEntries
api  QUERY  /cars/{id}/entries/preview PreviewImport
api  POST   /cars/{id}/entries/import ImportEntries
api  POST   /cars/{id}/entries/import/tankbuch PreviewTankbuch
api  POST   /cars/{id}/entries/import/tankbuch/confirm ImportTankbuch
api  PUT    /entries/{id} UpdateEntry
api  DELETE /entries/{id} DeleteEntry
api  POST   /cars/{id}/import ShowImportModal
api  POST   /cars/{id}/entries/import/tankbuch/modal ShowTankbuchModal
api  POST   /entries/{id} ShowEntryRow
api  POST   /entries/{id}/edit ShowEntryRowEdit
api  POST   /entries/{id}/detail ShowEntryDetail
api  POST   /cars/{id}/entries/new ShowEntryFormNew
api  POST   /cars/{id}/energy/new ShowEnergyFillNew
api  POST   /cars/{id}/energy/year/open ShowEnergyYearOpen
api  POST   /cars/{id}/energy/year/close ShowEnergyYearClose
api  POST   /cars/{id}/intake OpenIntake
api  POST   /cars/{id}/intake/add AddToIntake
api  POST   /cars/{id}/uploads UploadStage
api  POST   /cars/{id}/uploads/transform SetTransform
api  GET    /cars/{id}/uploads/preview PreviewStaged
api  DELETE /cars/{id}/uploads CancelIntake
api  POST   /cars/{id}/entries/scan/batch ScanBatch
api  POST   /cars/{id}/booklet/scan/batch ScanBookletBatch
api  POST   /documents/show ShowDocumentUpload
api  POST   /documents CreateDocument
api  GET    /documents/{id}/file GetDocumentFile
api  POST   /documents/{id}/show ShowDocument
api  PUT    /documents/{id} UpdateDocument
api  DELETE /documents/{id} DeleteDocument
api  DELETE /cars/{id}/documents/{docID} DeleteCarDocument
api  DELETE /documents/{id}/cars/{carID} UnlinkDocumentCar
api  GET    /entries/{id}/invoice GetInvoiceAsset
api  POST   /entries/{id}/invoice/show ShowEntryInvoice
api  GET    /service-records/{id}/scan GetServiceRecordScan
api  POST   /service-records/{id}/scan/show ShowServiceRecordScan
api  GET    /cars/{id}/ausweis GetCarScan
api  POST   /cars/{id}/ausweis/show ShowCarAusweis
)";

// place, method, path: the route sets outside the table ("-" for any method).
constexpr const char* kSetRows = R"(
page        GET  /settings
api         POST /settings
api         POST /settings/field/{key}
api         POST /settings/toggle/{key}
api         POST /charge-sources
api         POST /charge-sources/{id}
api         POST /charge-sources/{id}/delete
public-page GET  /g/{slug}
public-page GET  /g/{slug}/og.png
public-page GET  /g/{slug}/c/{carID}
public-page GET  /g/{slug}/c/{carID}/photo/{variant}
public-page GET  /g/{slug}/c/{carID}/photo/{docID}/{variant}
public-page GET  /verkauf/{token}
public-page GET  /verkauf/{token}/c/{carID}/photo/{docID}/{variant}
public-page GET  /vorschau/{token}
preview     GET  /_email/preview
preview     GET  /_email/preview/{name}
public      GET  /tg/{code}
public      GET  /tg/{code}/pdf
public      GET  /eu
public      GET  /vin/{vin}
public      GET  /catalog
public      GET  /top
public      GET  /models
public      GET  /model
public      GET  /estimate
public      GET  /energylabel
public      GET  /energylabel/card.png
public      GET  /energylabel/drift
public      GET  /cantontax
public      GET  /cantons
public      GET  /datasheet
public      GET  /survivors
public      GET  /realworld
mount       -    /mcp
root        POST /verkauf/{token}/inquiry
)";

// One parsed table row. For the place "api" or "public" the tests put a prefix before the path;
// rows of the other places are tested with the path as written. A method of "-" stands for any
// method.
struct Row {
  std::string place, method, path;
};

// Splits the table on whitespace, so the leading line break and the padding after short methods do
// not matter. No field may contain a space or be left out: a missing word would shift every row
// after it.
std::vector<Row> tableRows() {
  std::vector<Row> out;
  std::istringstream in(kExpected);
  Row r;
  // The handler name is read only to move the stream on to the next row. It is not stored, so a
  // wrong name in that column would not fail a test here.
  std::string handler;
  while (in >> r.place >> r.method >> r.path >> handler) out.push_back(r);
  return out;
}

// Works like tableRows but with three words a row, since these rows name no handler. The two
// tables cannot be swapped between the readers, because the word count per row is what keeps the
// columns aligned.
std::vector<Row> setRows() {
  std::vector<Row> out;
  std::istringstream in(kSetRows);
  Row r;
  while (in >> r.place >> r.method >> r.path) out.push_back(r);
  return out;
}

// A concrete path for a pattern: every "{name}" becomes "x-name".
std::string concrete(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Characters outside braces are copied unchanged, so a pattern without placeholders such as
    // "/eu" comes back as it went in.
    if (pattern[i] != '{') {
      out += pattern[i];
      continue;
    }
    // Needs a closing brace for every opening one, as all rows here have.
    // "/cars/{id}/photo/{variant}" becomes "/cars/x-id/photo/x-variant". No fixed segment in the
    // tables begins with "x-", so a filled-in placeholder cannot be taken for a literal such as
    // "new" or "scan" and land on that route.
    auto end = pattern.find('}', i);
    out += "x-" + std::string(pattern.substr(i + 1, end - i - 1));
    // Leaves i on the closing brace; the loop's own increment then steps past it to the next
    // character of the pattern.
    i = end;
  }
  return out;
}

// The program as it starts, on an empty database, with the previews on.
struct Assembled {
  // Holds the database file. It is declared first because members are destroyed in reverse order,
  // so the folder outlives the program that has its database in it.
  TempDir dir;
  // Handed to setupApp and also used by tests for their bus subscriptions, so the single cancel in
  // the destructor reaches both.
  Context ctx = Context::WithCancel();
  // Stays empty when setup fails. Tests assert has_value() before they call send or routeOf, since
  // both go through this value.
  std::optional<app::App> app;
  // The preview variable is set only around setupApp, because the route table contains the two
  // "/_email/preview" rows. It is process-wide, so it is removed right after the call, before the
  // result is examined; a failed setup therefore does not leave it on for later tests either.
  Assembled() {
    ::setenv("MOVANTRA_EMAIL_PREVIEW", "1", 1);
    config::Config cfg;
    cfg.DBPath = dir.file("movantra.db");
    auto a = app::setupApp(ctx, "0.0.0", cfg);
    ::unsetenv("MOVANTRA_EMAIL_PREVIEW");
    if (!a) {
      // A constructor cannot use the ASSERT macros, which return from the function. The failure is
      // recorded here with its message, and the test's own assertion on app then stops it.
      ADD_FAILURE() << a.error().message;
    } else {
      app = std::move(*a);
    }
  }
  ~Assembled() {
    // Cancelled before close, so that work tied to the context is told to stop before the program
    // shuts down. This also runs when setup failed and there is nothing to close.
    ctx.cancel();
    if (app) {
      EXPECT_TRUE(app->close().has_value());
    }
  }
  // Calls the program's handler directly and returns the recorded answer. The path is used as
  // given, including "/api" and any query string. Requires app to hold a value.
  Recorder send(std::string method, std::string path, std::string body = {}) {
    auto req = makeRequest(std::move(method), std::move(path), {{"Host", "127.0.0.1"}});
    req.body = std::move(body);
    Recorder w;
    app->handler(req, w);
    return w;
  }
};

// Every row of the published map and of the route sets is served by a
// route of its own pattern in the assembled program: none falls to the
// not-found or the 405 answer.
TEST(AssembledRoutes, EveryRowOfThePublishedMapHasItsRoute) {
  Assembled a;
  ASSERT_TRUE(a.app.has_value());
  auto table = tableRows();
  // Guards the parsing as well as the table: with four words a row, 169 rows are 676 words, and
  // losing one word leaves only 168 full rows. Adding or removing a route means changing this
  // number too.
  ASSERT_EQ(table.size(), 169u);
  for (const auto& r : table) {
    // Page rows are served at the root and api rows below "/api", so "api GET /cars/{id}/tg-pdf"
    // is looked up as "/api/cars/{id}/tg-pdf".
    std::string pattern = (r.place == "api" ? "/api" : "") + r.path;
    SCOPED_TRACE(r.method + " " + pattern);
    // Comparing the returned pattern, not merely that some route matched, catches a path that is
    // picked up by a neighbouring pattern of the same shape.
    EXPECT_EQ(a.app->routeOf(r.method, concrete(pattern)), pattern);
  }
  auto sets = setRows();
  ASSERT_EQ(sets.size(), 36u);
  for (const auto& r : sets) {
    // "public" and "public-page" differ here: "/tg/{code}" is tested as "/public/tg/{code}", while
    // "/g/{slug}" keeps its path at the root.
    std::string prefix = r.place == "api" ? "/api" : r.place == "public" ? "/public" : "";
    std::string pattern = prefix + r.path;
    // A row for any method still needs a real one for the lookup. POST is tried on the bare prefix
    // here, and the GET check after the loop covers a path below it.
    std::string method = r.method == "-" ? "POST" : r.method;
    SCOPED_TRACE(method + " " + pattern);
    // A mount serves its prefix and everything below it.
    std::string want = r.place == "mount" ? pattern + "/*" : pattern;
    EXPECT_EQ(a.app->routeOf(method, concrete(pattern)), want);
    // A public page answers HEAD on a route of its own ("/public" turns HEAD into GET before it routes).
    if (r.place == "public-page") {
      EXPECT_TRUE(a.app->routeOf("HEAD", concrete(pattern)).has_value()) << "HEAD " << pattern;
    }
  }
  EXPECT_EQ(a.app->routeOf("GET", "/mcp/anything/below"), "/mcp/*");
  // A wrong method on a known path and an unknown path have no route.
  EXPECT_FALSE(a.app->routeOf("PUT", "/settings"));
  // This path is in the table for QUERY only, so a GET must find nothing even though the path
  // itself is known.
  EXPECT_FALSE(a.app->routeOf("GET", "/api/cars/suggest-make"));
  EXPECT_FALSE(a.app->routeOf("GET", "/api/nothing"));
}

// To routeOf both requests simply have no route; this test pins how the answers differ, 405 for a
// known path and 404 for an unknown one.
TEST(AssembledRoutes, QueryRoutesRefuseGetAndUnknownApiPathsArePlain404) {
  Assembled a;
  ASSERT_TRUE(a.app.has_value());
  auto w = a.send("GET", "/api/cars/suggest-make");
  EXPECT_EQ(w.code, 405);
  // The exact value matters: "/cars/{id}" has PUT and DELETE routes whose pattern would also fit
  // this path, yet only the method of the literal route may be listed.
  EXPECT_EQ(w.headers.get("Allow"), "QUERY");
  auto m = a.send("GET", "/api/nothing");
  EXPECT_EQ(m.code, 404);
  // The body is compared whole, including the final line break.
  EXPECT_EQ(m.body, "404 page not found\n");
}

TEST(AssembledRoutes, OpenersPublishForTheCallingTabAndAnswer204) {
  Assembled a;
  ASSERT_TRUE(a.app.has_value());
  // Both tabs subscribe before the first request, so its event already has a receiver. The
  // subscriptions are declared after the program and are therefore released before it shuts down.
  auto mine = a.app->bus->Subscribe(a.ctx, "T1");
  auto other = a.app->bus->Subscribe(a.ctx, "T2");
  struct Case {
    // Filled by position. Trailing fields left out become empty strings, and "" fills the gaps
    // before a later one: the interval row needs six of them after the kind to reach interval.
    // Item is shared by several openers and carries the story focus ("trend"), the energy year
    // ("2019") or the service item ("oil").
    std::string target, kind, car, entry, item, doc, filter, charge, interval;
  };
  const Case cases[] = {
      {"/cars/new", "ui.car.new"},
      {"/cars/C1/edit", "ui.car.edit", "C1"},
      {"/cars/C1/edit/costs", "ui.car.edit.costs", "C1"},
      {"/cars/C1/story?focus=trend", "ui.story.show", "C1", "", "trend"},
      {"/cars/C1/story", "ui.story.show", "C1"},
      {"/cars/C1/impairments/new?entry=E9", "ui.impairment.new", "C1", "E9"},
      {"/cars/C1/impairments/new", "ui.impairment.new", "C1"},
      {"/cars/C1/entries/new", "ui.entry.new", "C1"},
      {"/cars/C1/energy/year/open?year=2019", "ui.energy.year.open", "C1", "", "2019"},
      {"/entries/E1", "ui.entry.view", "", "E1"},
      {"/entries/E1/edit", "ui.entry.edit", "", "E1"},
      {"/charges/G1/confirm/new", "ui.charge.confirm", "", "", "", "", "", "G1"},
      {"/intervals/I1/edit", "ui.interval.edit", "", "", "", "", "", "", "I1"},
      {"/cars/C1/service/oil/done/new", "ui.service.done", "C1", "", "oil"},
      {"/documents/D1/show", "ui.document.view", "", "", "", "D1"},
      {"/documents/D1/show?car=C2&kind=invoice", "ui.document.view", "C2", "", "", "D1", "invoice"},
      {"/documents/show?car=C3", "ui.document.upload", "C3"},
      {"/cars/C1/entries/import/tankbuch/modal", "ui.tankbuch.show", "C1"},
      {"/tco-wizard", "ui.wizard.show"},
      {"/update-check/show", "ui.update.show"},
  };
  for (const auto& c : cases) {
    // The tab id travels in the JSON body, while the other expected values come from the path or
    // the query: "/documents/D1/show?car=C2&kind=invoice" yields document D1, car C2 and filter
    // "invoice".
    auto w = a.send("POST", "/api" + c.target, R"({"tabId":"T1"})");
    EXPECT_EQ(w.code, 204) << c.target;
    EXPECT_EQ(w.body, "") << c.target;
    // Takes one event per request, in step with the cases, so a surplus event would show up as a
    // mismatch in the next case. The assertion is fatal because the lines below dereference the
    // event.
    auto e = mine->popFor(std::chrono::seconds(2));
    ASSERT_TRUE(e) << c.target;
    EXPECT_EQ(e->Type, c.kind) << c.target;
    EXPECT_EQ(e->SourceTabID, "T1");
    EXPECT_FALSE(e->Broadcast);
    // Empty expectations are compared too, so an opener that fills a field it has no value for
    // fails here.
    EXPECT_EQ(e->CarID, c.car) << c.target;
    EXPECT_EQ(e->EntryID, c.entry) << c.target;
    EXPECT_EQ(e->Item, c.item) << c.target;
    EXPECT_EQ(e->DocumentID, c.doc) << c.target;
    EXPECT_EQ(e->DocFilter, c.filter) << c.target;
    EXPECT_EQ(e->ChargeID, c.charge) << c.target;
    EXPECT_EQ(e->IntervalID, c.interval) << c.target;
  }
  // Another tab's request never reaches T1; a request without a tab id still answers 204.
  EXPECT_EQ(a.send("POST", "/api/cars/new", R"({"tabId":"T2"})").code, 204);
  EXPECT_EQ(a.send("POST", "/api/cars/new", "").code, 204);
  // Waiting for T2's event first shows that the request was published, which gives the check on T1
  // its meaning.
  EXPECT_TRUE(other->popFor(std::chrono::seconds(2)).has_value());
  // A short wait is enough to look for something that should not come. It also covers a surplus
  // event from the last case and the request without a tab id.
  EXPECT_FALSE(mine->popFor(std::chrono::milliseconds(50)).has_value());
  // An unknown service item is refused before anything is published.
  auto refused = a.send("POST", "/api/cars/C1/service/flux/done/new", R"({"tabId":"T1"})");
  // The case list posts the same route with "oil" and gets 204, so the 400 is due to the item
  // "flux" and not to the path.
  EXPECT_EQ(refused.code, 400);
  EXPECT_EQ(refused.body, "unknown service item");
}

}  // namespace
}  // namespace movantra::features::ledger

namespace movantra::features::ledger {
namespace {

// Starts from one accepted VIN of 17 characters and changes one thing at a time: 16 and 18
// characters, the letters I, O and Q in the last place, and lower case. All of these must be
// refused, so input has to be put in upper case before the check.
TEST(Package, ChecksVINs) {
  struct Case {
    const char* vin;
    bool ok;
  } cases[] = {{"WVWZZZ1JZXW000001", true}, {"WVWZZZ1JZXW00000", false}, {"WVWZZZ1JZXW0000012", false},
               {"WVWZZZ1JZXW00000I", false}, {"WVWZZZ1JZXW00000O", false}, {"WVWZZZ1JZXW00000Q", false},
               {"wvwzzz1jzxw000001", false}};
  for (auto c : cases) EXPECT_EQ(ValidVIN(c.vin), c.ok) << c.vin;
}

}  // namespace
}  // namespace movantra::features::ledger
