#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "bus/bus.hpp"
#include "app/routes.hpp"
#include "router/router.hpp"
#include "testclient.hpp"

namespace movantra::features::tco {
namespace {

using movantra::testing::Recorder;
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

struct Expected {
  std::string mount, method, path, handler;
};

std::vector<Expected> expected() {
  std::vector<Expected> out;
  std::istringstream in(kExpected);
  Expected e;
  while (in >> e.mount >> e.method >> e.path >> e.handler) out.push_back(e);
  return out;
}

std::string_view mountName(Mount m) { return m == Mount::Page ? "page" : "api"; }

// A concrete path for a pattern: every "{name}" becomes "x-name".
std::string concrete(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') {
      out += pattern[i];
      continue;
    }
    auto end = pattern.find('}', i);
    out += "x-" + std::string(pattern.substr(i + 1, end - i - 1));
    i = end;
  }
  return out;
}

TEST(RouteTable, MatchesThePublishedMapRowByRow) {
  auto want = expected();
  auto got = RouteTable();
  ASSERT_EQ(want.size(), 168u);
  ASSERT_EQ(got.size(), want.size());
  size_t pages = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].method + " " + want[i].path);
    EXPECT_EQ(mountName(got[i].mount), want[i].mount);
    EXPECT_EQ(got[i].method, want[i].method);
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].handler, want[i].handler);
    pages += got[i].mount == Mount::Page;
  }
  EXPECT_EQ(pages, 13u);
}

// Every route reaches the handler of its name through a real router, each
// handler named by a stub that answers with its name.
TEST(RouteTable, EveryRouteReachesItsHandler) {
  HandlerSet hs;
  for (const auto& r : RouteTable()) {
    std::string name(r.handler);
    hs[name] = [name](http::Request&, http::ResponseWriter& w) { http::plainText(w, 200, name); };
  }
  router::RouterOptions opts;
  auto routes = router::SetupRouter(opts);
  SetupRoutes(*routes.app, *routes.api, hs, {});
  auto root = routes.root->handler();
  for (const auto& e : expected()) {
    std::string path = (e.mount == "api" ? "/api" : "") + concrete(e.path);
    SCOPED_TRACE(e.method + " " + path);
    auto req = makeRequest(e.method, path, {{"Host", "127.0.0.1"}});
    Recorder w;
    root(req, w);
    EXPECT_EQ(w.code, 200);
    EXPECT_EQ(w.body, e.handler);
  }
}

TEST(RouteTable, QueryRoutesRefuseGetAndUnknownApiPathsArePlain404) {
  router::RouterOptions opts;
  auto routes = router::SetupRouter(opts);
  SetupRoutes(*routes.app, *routes.api, {}, {});
  auto root = routes.root->handler();
  auto req = makeRequest("GET", "/api/cars/suggest-make", {{"Host", "127.0.0.1"}});
  Recorder w;
  root(req, w);
  EXPECT_EQ(w.code, 405);
  EXPECT_EQ(w.headers.get("Allow"), "QUERY");

  auto miss = makeRequest("GET", "/api/nothing", {{"Host", "127.0.0.1"}});
  Recorder m;
  root(miss, m);
  EXPECT_EQ(m.code, 404);
  EXPECT_EQ(m.body, "404 page not found\n");
}

TEST(RouteTable, MissingHandlersAnswer501AndPlainOpenersPublishForTheirTab) {
  auto bus = bus::NewEventBus();
  Context ctx = Context::WithCancel();
  auto mine = bus->Subscribe(ctx, "tab-1");
  auto other = bus->Subscribe(ctx, "tab-2");
  router::RouterOptions opts;
  auto routes = router::SetupRouter(opts);
  SetupRoutes(*routes.app, *routes.api, {}, {.bus = bus});
  auto root = routes.root->handler();

  auto send = [&](std::string method, std::string path, std::string body = {}) {
    auto req = makeRequest(std::move(method), std::move(path), {{"Host", "127.0.0.1"}});
    req.body = std::move(body);
    Recorder w;
    root(req, w);
    return w;
  };
  auto add = send("POST", "/api/cars/c1/entries", "{}");
  EXPECT_EQ(add.code, 501);
  EXPECT_EQ(add.body, "not implemented\n");

  auto open = send("POST", "/api/cars/c1/entries/new", R"({"tabId":"tab-1"})");
  EXPECT_EQ(open.code, 204);
  auto ev = mine->popFor(std::chrono::seconds(1));
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->Type, "ui.entry.new");
  EXPECT_EQ(ev->CarID, "c1");
  EXPECT_EQ(ev->SourceTabID, "tab-1");
  EXPECT_FALSE(other->popFor(std::chrono::milliseconds(50)).has_value());

  auto entry = send("POST", "/api/entries/e7", R"({"tabId":"tab-1"})");
  EXPECT_EQ(entry.code, 204);
  ev = mine->popFor(std::chrono::seconds(1));
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->Type, "ui.entry.view");
  EXPECT_EQ(ev->EntryID, "e7");

  EXPECT_EQ(send("POST", "/api/cars/c1/entries/new", "not json").code, 400);
  // Openers that look their object up first wait for their own handler.
  EXPECT_EQ(send("POST", "/api/cars/c1/service/oil/done/new", R"({"tabId":"tab-1"})").code, 501);
}

TEST(RouteTable, OpenersCarryTheirEvent) {
  for (const auto& r : RouteTable())
    if (r.handler.starts_with("Show")) {
      EXPECT_TRUE(r.uiEvent.starts_with("ui.")) << r.handler;
      EXPECT_EQ(r.method, "POST") << r.handler;
    }
}

}  // namespace
}  // namespace movantra::features::tco

namespace movantra::features::tco {
namespace {

TEST(Package, BuildsItsTablesOnceAndChecksVINs) {
  const Package& p = InitPackage();
  EXPECT_EQ(&p, &InitPackage());
  EXPECT_EQ(p.cantonCodes.size(), 26u);
  EXPECT_EQ(p.documentKindsNew.size(), 7u);
  EXPECT_EQ(p.documentKindsEdit.size(), 6u);
  EXPECT_EQ(std::count(p.documentKindsEdit.begin(), p.documentKindsEdit.end(), "ausweis"), 0);
  EXPECT_EQ(p.invoiceScanCategories.size(), 6u);
  ASSERT_TRUE(p.mcpLimiter && p.publicLimiter && p.firstPartyLimiter);
  EXPECT_TRUE(p.mcpRequests && p.mcpPublicShed && p.typenscheinOCR);

  struct Case {
    const char* vin;
    bool ok;
  } cases[] = {{"WVWZZZ1JZXW000001", true}, {"WVWZZZ1JZXW00000", false}, {"WVWZZZ1JZXW0000012", false},
               {"WVWZZZ1JZXW00000I", false}, {"WVWZZZ1JZXW00000O", false}, {"WVWZZZ1JZXW00000Q", false},
               {"wvwzzz1jzxw000001", false}};
  for (auto c : cases) EXPECT_EQ(ValidVIN(c.vin), c.ok) << c.vin;
}

}  // namespace
}  // namespace movantra::features::tco
