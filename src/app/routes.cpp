#include "app/routes.hpp"

#include <array>

#include "log/log.hpp"
#include "model/event.hpp"
#include "web/signals.hpp"

namespace movantra::features::tco {
namespace {

constexpr Route kRoutes[] = {
    {Mount::Page, "GET", "/", "Uebersicht", Group::Handlers, ""},
    {Mount::Page, "GET", "/uebersicht", "Uebersicht", Group::Handlers, ""},
    {Mount::Page, "GET", "/vergleich", "Vergleich", Group::Handlers, ""},
    {Mount::Page, "GET", "/auswertungen", "Auswertungen", Group::Handlers, ""},
    {Mount::Page, "GET", "/fahrzeuge", "Fahrzeuge", Group::Handlers, ""},
    {Mount::Page, "GET", "/fahrzeug/{id}", "CarDetail", Group::Handlers, ""},
    {Mount::Page, "GET", "/fahrzeug/{id}/upload", "MCPUploadPage", Group::OCRHandler, ""},
    {Mount::Page, "POST", "/fahrzeug/{id}/upload", "MCPUploadSubmit", Group::OCRHandler, ""},
    {Mount::Page, "GET", "/termine", "Termine", Group::Handlers, ""},
    {Mount::Page, "GET", "/dokumente", "Dokumente", Group::Handlers, ""},
    {Mount::Page, "GET", "/papiere", "Papiere", Group::Handlers, ""},
    {Mount::Page, "GET", "/data-privacy", "DataPrivacy", Group::Handlers, ""},
    {Mount::Page, "GET", "/auszeichnungen", "Auszeichnungen", Group::Handlers, ""},
    {Mount::Api, "GET", "/sse", "LiveSSE", Group::Handlers, ""},
    {Mount::Api, "POST", "/update-check/show", "ShowUpdateNotes", Group::Handlers, "ui.update.show"},
    {Mount::Api, "GET", "/backup", "DownloadBackup", Group::Handlers, ""},
    {Mount::Api, "POST", "/restore", "RestoreBackup", Group::Handlers, ""},
    {Mount::Api, "POST", "/backup/integrity-check", "CheckBackupIntegrity", Group::Handlers, ""},
    {Mount::Api, "POST", "/restart", "RestartToApplyRestore", Group::Handlers, ""},
    {Mount::Api, "POST", "/backup/restore-from-s3", "RestoreFromS3", Group::Handlers, ""},
    {Mount::Api, "POST", "/factory-reset", "FactoryReset", Group::Handlers, ""},
    {Mount::Api, "POST", "/data-export", "StartDataExport", Group::Handlers, ""},
    {Mount::Api, "GET", "/data-export/{token}", "DownloadDataExport", Group::Handlers, ""},
    {Mount::Api, "GET", "/cars/{id}/export/csv", "ExportCarCSV", Group::ExportHandlers, ""},
    {Mount::Api, "GET", "/cars/{id}/werksdatenblatt.pdf", "DownloadWerksdatenblatt", Group::Handlers, ""},
    {Mount::Api, "GET", "/cars/{id}/report/{kind}", "DownloadCarReport", Group::Handlers, ""},
    {Mount::Api, "GET", "/cars/{id}/tg-pdf", "ViewOriginalTypenschein", Group::Handlers, ""},
    {Mount::Api, "GET", "/cars/{id}/photo/{variant}", "GetCarPhoto", Group::Handlers, ""},
    {Mount::Api, "GET", "/cars/{id}/photo/{docID}/{variant}", "GetCarPhotoDoc", Group::Handlers, ""},
    {Mount::Api, "GET", "/cars/{id}/share-card/{template}", "ShareCardImage", Group::Handlers, ""},
    {Mount::Api, "POST", "/cars", "CreateCar", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/scan", "ScanRegistration", Group::OCRHandler, ""},
    {Mount::Api, "POST", "/cars/lookup", "LookupCar", Group::Handlers, ""},
    {Mount::Api, "QUERY", "/cars/suggest-make", "SuggestCarFormMake", Group::Handlers, ""},
    {Mount::Api, "QUERY", "/cars/suggest-model", "SuggestCarFormModel", Group::Handlers, ""},
    {Mount::Api, "QUERY", "/cars/apply-model", "ApplyCarFormModel", Group::Handlers, ""},
    {Mount::Api, "PUT", "/cars/{id}", "UpdateCar", Group::Commands, ""},
    {Mount::Api, "DELETE", "/cars/{id}", "DeleteCar", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/photo", "UploadCarPhoto", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/photo/{docID}/cover", "SetCarPhotoCover", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/photos/order", "ReorderCarPhotos", Group::Commands, ""},
    {Mount::Api, "DELETE", "/cars/{id}/photo/{docID}", "DeleteCarPhotoOne", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/primary", "SetPrimaryCar", Group::Commands, ""},
    {Mount::Api, "DELETE", "/cars/{id}/primary", "UnsetPrimaryCar", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/plate-group", "SetPlateGroup", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/dispose", "DisposeCar", Group::Commands, ""},
    {Mount::Api, "DELETE", "/cars/{id}/dispose", "ReactivateCar", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/public", "SetCarPublic", Group::Commands, ""},
    {Mount::Api, "DELETE", "/cars/{id}/public", "UnsetCarPublic", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/shares", "ShareCar", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/odometer", "UpdateOdometer", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/history", "ViewCarHistory", Group::Handlers, ""},
    {Mount::Api, "POST", "/cars/new", "ShowCarFormNew", Group::Handlers, "ui.car.new"},
    {Mount::Api, "POST", "/cars/{id}/edit", "ShowCarFormEdit", Group::Handlers, "ui.car.edit"},
    {Mount::Api, "POST", "/cars/{id}/edit/costs", "ShowCarFormEditCosts", Group::Handlers, "ui.car.edit.costs"},
    {Mount::Api, "POST", "/cars/{id}/share", "ShowShareModal", Group::Handlers, "ui.share.show"},
    {Mount::Api, "POST", "/cars/{id}/plate-group/show", "ShowPlateGroup", Group::Handlers, "ui.plategroup.show"},
    {Mount::Api, "POST", "/cars/{id}/transfer/show", "ShowTransfer", Group::Handlers, "ui.transfer.show"},
    {Mount::Api, "POST", "/cars/{id}/story", "ShowStoryModal", Group::Handlers, "ui.story.show"},
    {Mount::Api, "POST", "/cars/{id}/odometer/new", "ShowOdometer", Group::Handlers, "ui.odometer.new"},
    {Mount::Api, "POST", "/cars/{id}/review/edit", "ShowReviewEditor", Group::Handlers, "ui.review.edit"},
    {Mount::Api, "QUERY", "/cars/{id}/review/preview", "PreviewReview", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/review", "SaveReview", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/listing/show", "ShowSellModal", Group::Handlers, "ui.listing.sell"},
    {Mount::Api, "POST", "/cars/{id}/listing", "SaveListing", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/listing/withdraw", "WithdrawListing", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/listing/grant", "CreateListingGrant", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/listing/grant/{grantID}/revoke", "RevokeListingGrant", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/listing/sold", "MarkListingSold", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/sale-dossier", "StartSaleDossier", Group::Handlers, ""},
    {Mount::Api, "POST", "/cars/{id}/charges", "AddCharge", Group::Commands, ""},
    {Mount::Api, "PUT", "/charges/{id}", "UpdateCharge", Group::Commands, ""},
    {Mount::Api, "DELETE", "/charges/{id}", "DeleteCharge", Group::Commands, ""},
    {Mount::Api, "POST", "/charges/{id}/confirm", "ConfirmChargePaid", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/charges/new", "ShowChargeFormNew", Group::Handlers, "ui.charge.new"},
    {Mount::Api, "POST", "/charges/{id}/edit", "ShowChargeFormEdit", Group::Handlers, "ui.charge.edit"},
    {Mount::Api, "POST", "/charges/{id}/confirm/new", "ShowChargeConfirm", Group::Handlers, "ui.charge.confirm"},
    {Mount::Api, "POST", "/cars/{id}/intervals", "AddServiceInterval", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/intervals/seed", "SeedServiceIntervals", Group::Commands, ""},
    {Mount::Api, "PUT", "/intervals/{id}", "UpdateServiceInterval", Group::Commands, ""},
    {Mount::Api, "DELETE", "/intervals/{id}", "DeleteServiceInterval", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/battery", "AddBatteryReading", Group::Commands, ""},
    {Mount::Api, "DELETE", "/battery/{id}", "DeleteBatteryReading", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/swap", "AddSwap", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/service/{item}/done", "CompleteService", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/mfk/done", "CompleteMFK", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/abgas/done", "CompleteAbgas", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/booklet", "AddServiceRecords", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/intervals/new", "ShowServiceIntervalNew", Group::Handlers, "ui.interval.new"},
    {Mount::Api, "POST", "/intervals/{id}/edit", "ShowServiceIntervalEdit", Group::Handlers, "ui.interval.edit"},
    {Mount::Api, "POST", "/cars/{id}/battery/new", "ShowBatteryReadingNew", Group::Handlers, "ui.battery.new"},
    {Mount::Api, "POST", "/cars/{id}/swap/new", "ShowTyreSwap", Group::Handlers, "ui.swap.new"},
    {Mount::Api, "POST", "/cars/{id}/service/{item}/done/new", "ShowServiceDone", Group::Handlers, "ui.service.done"},
    {Mount::Api, "POST", "/cars/{id}/mfk/done/new", "ShowMFKDone", Group::Handlers, "ui.mfk.done"},
    {Mount::Api, "POST", "/cars/{id}/abgas/done/new", "ShowAbgasDone", Group::Handlers, "ui.abgas.done"},
    {Mount::Api, "POST", "/cars/{id}/valuations", "AddValuation", Group::Commands, ""},
    {Mount::Api, "DELETE", "/valuations/{id}", "DeleteValuation", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/impairments", "AddValueImpairment", Group::Commands, ""},
    {Mount::Api, "DELETE", "/impairments/{id}", "DeleteValueImpairment", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/valuations/new", "ShowValuationNew", Group::Handlers, "ui.valuation.new"},
    {Mount::Api, "POST", "/cars/{id}/impairments/new", "ShowValueImpairmentNew", Group::Handlers, "ui.impairment.new"},
    {Mount::Api, "POST", "/cars/{id}/trips/start", "StartTrip", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/trips", "AddTrip", Group::Commands, ""},
    {Mount::Api, "POST", "/trips/{id}/stop", "StopTrip", Group::Commands, ""},
    {Mount::Api, "POST", "/trips/{id}/waypoint", "WaypointTrip", Group::Commands, ""},
    {Mount::Api, "POST", "/trips/{id}/points", "StreamPoints", Group::Commands, ""},
    {Mount::Api, "PUT", "/trips/{id}", "UpdateTrip", Group::Commands, ""},
    {Mount::Api, "DELETE", "/trips/{id}", "DeleteTrip", Group::Commands, ""},
    {Mount::Api, "POST", "/places", "AddNamedLocation", Group::Commands, ""},
    {Mount::Api, "DELETE", "/places/{id}", "DeleteNamedLocation", Group::Commands, ""},
    {Mount::Api, "POST", "/clients", "AddTripClient", Group::Commands, ""},
    {Mount::Api, "PUT", "/clients/{id}", "UpdateTripClient", Group::Commands, ""},
    {Mount::Api, "DELETE", "/clients/{id}", "DeleteTripClient", Group::Commands, ""},
    {Mount::Api, "POST", "/statement", "IssueStatement", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/trips/new", "ShowTripFormNew", Group::Handlers, "ui.trip.new"},
    {Mount::Api, "POST", "/trips/{id}/stop/new", "ShowTripStop", Group::Handlers, "ui.trip.stop"},
    {Mount::Api, "POST", "/trips/{id}/drive", "ShowDriveView", Group::Handlers, "ui.drive.show"},
    {Mount::Api, "POST", "/trips/{id}/edit", "ShowTripFormEdit", Group::Handlers, "ui.trip.edit"},
    {Mount::Api, "POST", "/places/new", "ShowPlaceNew", Group::Handlers, "ui.place.new"},
    {Mount::Api, "POST", "/trips/{id}/map", "ShowTripMap", Group::Handlers, "ui.trip.map"},
    {Mount::Api, "POST", "/clients/new", "ShowClientNew", Group::Handlers, "ui.client.new"},
    {Mount::Api, "POST", "/clients/{id}/edit", "ShowClientEdit", Group::Handlers, "ui.client.edit"},
    {Mount::Api, "POST", "/statement/new", "ShowStatementNew", Group::Handlers, "ui.statement.new"},
    {Mount::Api, "POST", "/tco-wizard", "ShowTCOWizard", Group::Handlers, "ui.wizard.show"},
    {Mount::Api, "QUERY", "/tco-wizard/estimate", "WizardEstimate", Group::Handlers, ""},
    {Mount::Api, "POST", "/tco-wizard/save", "SaveWizardCar", Group::Commands, ""},
    {Mount::Api, "QUERY", "/tco-wizard/suggest-make", "SuggestWizardMake", Group::Handlers, ""},
    {Mount::Api, "QUERY", "/tco-wizard/suggest-model", "SuggestWizardModel", Group::Handlers, ""},
    {Mount::Api, "QUERY", "/tco-wizard/apply-model", "ApplyWizardModel", Group::Handlers, ""},
    {Mount::Api, "POST", "/cars/{id}/entries", "AddEntry", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/entries/batch", "AddEntries", Group::Commands, ""},
    {Mount::Api, "QUERY", "/cars/{id}/entries/preview", "PreviewImport", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/entries/import", "ImportEntries", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/entries/import/tankbuch", "PreviewTankbuch", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/entries/import/tankbuch/confirm", "ImportTankbuch", Group::Commands, ""},
    {Mount::Api, "PUT", "/entries/{id}", "UpdateEntry", Group::Commands, ""},
    {Mount::Api, "DELETE", "/entries/{id}", "DeleteEntry", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/import", "ShowImportModal", Group::Handlers, "ui.import.show"},
    {Mount::Api, "POST", "/cars/{id}/entries/import/tankbuch/modal", "ShowTankbuchModal", Group::Handlers, "ui.tankbuch.show"},
    {Mount::Api, "POST", "/entries/{id}", "ShowEntryRow", Group::Handlers, "ui.entry.view"},
    {Mount::Api, "POST", "/entries/{id}/edit", "ShowEntryRowEdit", Group::Handlers, "ui.entry.edit"},
    {Mount::Api, "POST", "/entries/{id}/detail", "ShowEntryDetail", Group::Handlers, "ui.entry.detail"},
    {Mount::Api, "POST", "/cars/{id}/entries/new", "ShowEntryFormNew", Group::Handlers, "ui.entry.new"},
    {Mount::Api, "POST", "/cars/{id}/energy/new", "ShowEnergyFillNew", Group::Handlers, "ui.energy.new"},
    {Mount::Api, "POST", "/cars/{id}/energy/year/open", "ShowEnergyYearOpen", Group::Handlers, "ui.energy.year.open"},
    {Mount::Api, "POST", "/cars/{id}/energy/year/close", "ShowEnergyYearClose", Group::Handlers, "ui.energy.year.close"},
    {Mount::Api, "POST", "/cars/{id}/intake", "OpenIntake", Group::OCRHandler, ""},
    {Mount::Api, "POST", "/cars/{id}/intake/add", "AddToIntake", Group::OCRHandler, ""},
    {Mount::Api, "POST", "/cars/{id}/uploads", "UploadStage", Group::OCRHandler, ""},
    {Mount::Api, "POST", "/cars/{id}/uploads/transform", "SetTransform", Group::OCRHandler, ""},
    {Mount::Api, "GET", "/cars/{id}/uploads/preview", "PreviewStaged", Group::OCRHandler, ""},
    {Mount::Api, "DELETE", "/cars/{id}/uploads", "CancelIntake", Group::OCRHandler, ""},
    {Mount::Api, "POST", "/cars/{id}/entries/scan/batch", "ScanBatch", Group::OCRHandler, ""},
    {Mount::Api, "POST", "/cars/{id}/booklet/scan/batch", "ScanBookletBatch", Group::OCRHandler, ""},
    {Mount::Api, "POST", "/documents/show", "ShowDocumentUpload", Group::Handlers, "ui.document.upload"},
    {Mount::Api, "POST", "/documents", "CreateDocument", Group::Commands, ""},
    {Mount::Api, "GET", "/documents/{id}/file", "GetDocumentFile", Group::Commands, ""},
    {Mount::Api, "POST", "/documents/{id}/show", "ShowDocument", Group::Handlers, "ui.document.view"},
    {Mount::Api, "PUT", "/documents/{id}", "UpdateDocument", Group::Commands, ""},
    {Mount::Api, "DELETE", "/documents/{id}", "DeleteDocument", Group::Commands, ""},
    {Mount::Api, "DELETE", "/cars/{id}/documents/{docID}", "DeleteCarDocument", Group::Commands, ""},
    {Mount::Api, "DELETE", "/documents/{id}/cars/{carID}", "UnlinkDocumentCar", Group::Commands, ""},
    {Mount::Api, "GET", "/entries/{id}/invoice", "GetInvoiceAsset", Group::Commands, ""},
    {Mount::Api, "POST", "/entries/{id}/invoice/show", "ShowEntryInvoice", Group::Handlers, "ui.document.view"},
    {Mount::Api, "GET", "/service-records/{id}/scan", "GetServiceRecordScan", Group::Commands, ""},
    {Mount::Api, "POST", "/service-records/{id}/scan/show", "ShowServiceRecordScan", Group::Handlers, "ui.document.view"},
    {Mount::Api, "GET", "/cars/{id}/ausweis", "GetCarScan", Group::Commands, ""},
    {Mount::Api, "POST", "/cars/{id}/ausweis/show", "ShowCarAusweis", Group::Handlers, "ui.document.view"},
};

// The event field that carries the id of the object a path segment names.
std::string model::Event::* idField(std::string_view segment) {
  if (segment == "cars") return &model::Event::CarID;
  if (segment == "entries") return &model::Event::EntryID;
  if (segment == "charges") return &model::Event::ChargeID;
  if (segment == "intervals") return &model::Event::IntervalID;
  if (segment == "trips") return &model::Event::TripID;
  if (segment == "documents") return &model::Event::DocumentID;
  return nullptr;
}

// The segment before "{id}", empty when the path has no "{id}".
std::string_view idSegment(std::string_view path) {
  auto at = path.find("/{id}");
  if (at == std::string_view::npos) return {};
  auto start = path.rfind('/', at == 0 ? 0 : at - 1);
  return start == std::string_view::npos ? path.substr(0, at) : path.substr(start + 1, at - start - 1);
}

}  // namespace

std::span<const Route> RouteTable() { return kRoutes; }

void NotImplemented(http::Request&, http::ResponseWriter& w) { http::plainText(w, 501, "not implemented\n"); }

bool IsPlainOpener(const Route& r) {
  if (r.uiEvent.empty() || !r.handler.starts_with("Show") || r.method != "POST") return false;
  // Any other parameter than "{id}" (an item, a document) needs its own lookup.
  std::string_view rest = r.path;
  for (auto at = rest.find('{'); at != std::string_view::npos; at = rest.find('{', at + 1))
    if (rest.substr(at, 4) != "{id}") return false;
  auto seg = idSegment(r.path);
  return seg.empty() || idField(seg) != nullptr;
}

http::Handler DialogOpener(const Route& r, std::shared_ptr<bus::EventBus> bus) {
  std::string type(r.uiEvent);
  auto field = idField(idSegment(r.path));
  return [type, field, bus](http::Request& req, http::ResponseWriter& w) {
    auto signals = web::ReadSignals(req);
    std::string tab;
    if (signals) {
      auto t = signals->get<std::string>("tabId");
      if (t) tab = *t;
      else signals = std::unexpected(t.error());
    }
    if (!signals) {
      http::plainText(w, 400, "bad request\n");
      return;
    }
    model::Event ev;
    ev.Type = type;
    ev.SourceTabID = tab;
    if (field) ev.*field = req.param("id");
    if (bus) bus->Publish(ev);
    w.writeHeader(204);
  };
}

bool StreamsRequestBody(std::string_view method, std::string_view path) {
  // Uploads read their body while they report progress and move deadlines.
  static const http::PatternSet streamed = [] {
    http::PatternSet s;
    s.add("POST", "/api/cars/{id}/photo");
    s.add("POST", "/api/cars/{id}/uploads");
    s.add("POST", "/api/cars/scan");
    // The document upload reads its form itself: a body that ends early is
    // answered as a broken form instead of dropping the connection.
    s.add("POST", "/api/documents");
    // The assistant upload page refuses an oversized body before reading it.
    s.add("POST", "/fahrzeug/{id}/upload");
    // A database upload may be larger than the server's body cap.
    s.add("POST", "/api/restore");
    // The public MCP endpoint refuses a body over its own small cap unread.
    s.add("POST", "/mcp");
    return s;
  }();
  return streamed.matches(method, path);
}

void SetupRoutes(http::Router& app, http::Router& api, const HandlerSet& handlers, const RouteDeps& deps) {
  for (const Route& r : kRoutes) {
    http::Handler h;
    if (auto it = handlers.find(std::string(r.handler)); it != handlers.end() && it->second)
      h = it->second;
    else if (IsPlainOpener(r))
      h = DialogOpener(r, deps.bus);
    else
      h = NotImplemented;
    (r.mount == Mount::Page ? app : api).handle(r.method, r.path, std::move(h));
  }
}

}  // namespace movantra::features::tco
