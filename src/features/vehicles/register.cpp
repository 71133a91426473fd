/*
 * Wires the vehicles feature into the application: dialogs go to the live catalogue, and routes,
 * openers, the list section and its menu entry go to the registry. The tax and reference-data
 * functions are gathered once into VehicleParts, which supplies the car commands, the form dialogs
 * and the number look-up, and is then returned for other features. Handlers hold their
 * dependencies through shared pointers, so these outlive the registration call.
 */
#include "features/vehicles/register.hpp"

#include "features/refdata/autofill.hpp"
#include "features/tax/tax.hpp"
#include "features/vehicles/gallery.hpp"
#include "features/ledger/views.hpp"
#include "features/vehicles/history_dialog.hpp"
#include "features/vehicles/list_page.hpp"
#include "features/vehicles/sharing_dialogs.hpp"
#include "features/vehicles/transfer.hpp"
#include "live/live.hpp"
#include "features/ledger/sections.hpp"
#include "reminders/reminders.hpp"
#include "tgdata/tgdata.hpp"
#include "ui/upload.hpp"

namespace movantra::features::vehicles {

// Builds the parts without registering anything, so it can be called apart from RegisterVehicles.
// The order matters: lookup is built from services and slots, which must be filled before it.
VehicleParts VehiclePartsOf(const ledger::Services& s) {
  VehicleParts p;
  // The commands reach tax and refdata only through these members. SetPlateGroup tests the two
  // plate-group refreshes before calling them, so leaving one unset skips that refresh.
  p.services = CarServices{.enrichCarRequest = [](ledger::CreateCarRequest& r) { refdata::enrichCarRequest(r); },
                           .defaultFuelConsumptionL100km = refdata::defaultFuelConsumptionL100km,
                           .refreshEstimatedTax = tax::refreshEstimatedTax,
                           .refreshPlateGroupTax = tax::refreshPlateGroupTax,
                           .refreshPlateGroupVignette = tax::refreshPlateGroupVignette,
                           .refreshTaxSpecFills = refdata::refreshTaxSpecFills};
  // referenceData asks the reader on each call instead of storing the answer, so a change in
  // availability shows without registering again.
  p.slots = CarFormSlots{
      .referenceData = [] { return tgdata::Reader().Available(); },
      .scanField =
          [](web::Html& h, const i18n::Localizer& loc) {
            ui::AusweisScan(h, loc, {.ID = "car-form-scan", .ExtraClass = "car-form-dropzone"});
          },
      .lookupField =
          [](web::Html& h, const i18n::Localizer& loc) {
            ui::AusweisLookupField(h, loc, {.ExtraClass = "car-form-lookup"});
          }};
  // The deps are const and shared: the look-up routes and the returned VehicleParts use the same
  // object.
  p.lookup = std::make_shared<const RefDataDeps>(RefDataDeps{
      .cmds = {s.writer, s.bus, s.profileOf}, .services = p.services, .slots = p.slots});
  return p;
}

// Passes the same tax function that the car commands get, so the start-up pass and later edits
// estimate in the same way.
void BackfillCarTaxSpecs(db::Conn& writer) { refdata::BackfillTaxSpecs(writer, tax::refreshEstimatedTax); }

namespace {

// The vehicle list with the rows' inspection badge, its menu entry, and the
// empty state every list section shows without vehicles.
void registerVehicleList(ledger::Registry& r) {
  // The view name ties three things together: the section's view, its menu field and the ID of the
  // menu entry below. Changing one of them alone breaks the link between the page and its menu
  // entry.
  r.section({.view = std::string(ledger::kVehiclesView),
             .position = 20,
             .paths = {"/fahrzeuge"},
             .titleKey = "fahrzeuge.title",
             .menu = std::string(ledger::kVehiclesView),
             .render =
                 [](web::Html& h, const ledger::SectionData& d) {
                   // Stands in when the section is rendered without a request, because the badge
                   // label needs one. It is static and const, so every such render shares one
                   // empty request.
                   static const http::Request bare;
                   const http::Request& ctx = d.req ? *d.req : bare;
                   // Read once per render, so the class and label of every row's badge are worked
                   // out for the same moment.
                   const auto now = model::now();
                   CarList(h, d.loc, *d.vehicles, d.opts,
                           {.inspectionBadge = [&](const model::Car& car,
                                                   const i18n::Localizer&) -> std::optional<InspectionBadge> {
                             // Returning nullopt means that the row gets no badge.
                             if (!reminders::MFKBadgeVisible(car)) return std::nullopt;
                             return InspectionBadge{reminders::MFKBadgeClass(car, now),
                                                    reminders::MFKBadgeLabel(ctx, car, now)};
                           }});
                 },
             .headerActions = [](web::Html& h, const i18n::Localizer& loc) { TCOHeaderActions(h, loc, true); }});
  r.noVehiclesSection([](web::Html& h, const ledger::SectionData& d) {
    // The scan zone has another element ID than the one in the car form ("car-form-scan"), since
    // IDs must be unique if both are in the page at once.
    EmptyState(
        h, d.loc, {.Enabled = d.ai.Enabled, .KeyPresent = d.ai.KeyPresent},
        {.scanZone = [&](web::Html& h) { ui::AusweisScan(h, d.loc, {.ID = "empty-ausweis"}); },
         .lookupField = [&](web::Html& h) { ui::AusweisLookupField(h, d.loc, {.ExtraClass = "empty-lookup"}); }});
  });
  r.menuEntry({.ID = std::string(ledger::kVehiclesView),
               .LabelKey = "nav.fahrzeuge",
               .Href = "/fahrzeuge",
               .Icon = "car",
               .Position = 20,
               .PhoneTabBar = true});
}

}  // namespace

VehicleParts RegisterVehicles(ledger::Registry& r, const ledger::Services& s) {
  VehicleParts parts = VehiclePartsOf(s);
  auto& dialogs = s.live->catalogue();
  RegisterSharingDialogs(dialogs, {.reader = s.reader, .frame = s.frame});
  RegisterCarFormDialogs(dialogs, {.reader = s.reader, .slots = parts.slots});
  RegisterTransferDialog(dialogs);

  // One const CarCommands serves all the routes bound below; each handler holds a share of it, so
  // it lives as long as they do.
  auto cars = std::make_shared<const CarCommands>(s.commands(), parts.services);
  // Accepts only const members that take a request and a writer. A command with a further
  // argument, such as setCarPublic, needs its own lambda.
  auto bind = [cars](void (CarCommands::*m)(http::Request&, http::ResponseWriter&) const) {
    return ledger::bindHandler(cars, m);
  };
  r.api("POST", "/cars", bind(&CarCommands::CreateCar));
  r.api("PUT", "/cars/{id}", bind(&CarCommands::UpdateCar));
  r.api("DELETE", "/cars/{id}", bind(&CarCommands::DeleteCar));
  r.api("POST", "/cars/{id}/primary", bind(&CarCommands::SetPrimaryCar));
  r.api("DELETE", "/cars/{id}/primary", bind(&CarCommands::UnsetPrimaryCar));
  r.api("POST", "/cars/{id}/odometer", bind(&CarCommands::UpdateOdometer));
  r.api("POST", "/cars/{id}/dispose", bind(&CarCommands::DisposeCar));
  r.api("DELETE", "/cars/{id}/dispose", bind(&CarCommands::ReactivateCar));
  r.api("POST", "/cars/{id}/plate-group", bind(&CarCommands::SetPlateGroup));
  r.api("POST", "/cars/{id}/shares", bind(&CarCommands::ShareCar));
  // The same command serves both directions: POST passes true and DELETE on the same path passes
  // false.
  r.api("POST", "/cars/{id}/public",
        [cars](http::Request& req, http::ResponseWriter& w) { cars->setCarPublic(req, w, true); });
  r.api("DELETE", "/cars/{id}/public",
        [cars](http::Request& req, http::ResponseWriter& w) { cars->setCarPublic(req, w, false); });
  AddRefDataHandlers(r, parts.lookup);
  // The six photo routes; the read pool serves the blobs (the writer without one).
  auto cmds = std::make_shared<const ledger::Commands>(s.commands());
  // The fallback keeps the pointer non-null for the serving routes, which dereference it on each
  // request.
  std::shared_ptr<db::Pool> reader = s.reader ? s.reader : cmds->writer;
  // Adapts a free function that needs only the commands. Capturing the shared pointer by value
  // keeps the commands alive after this function returns.
  auto command = [cmds](void (*fn)(const ledger::Commands&, http::Request&, http::ResponseWriter&)) {
    return [cmds, fn](http::Request& req, http::ResponseWriter& w) { fn(*cmds, req, w); };
  };
  // The same for handlers that also read blobs, which get the read pool as a second argument.
  auto serving = [cmds, reader](void (*fn)(const ledger::Commands&, db::Pool&, http::Request&, http::ResponseWriter&)) {
    return [cmds, reader, fn](http::Request& req, http::ResponseWriter& w) { fn(*cmds, *reader, req, w); };
  };
  // The upload is the only photo route that asks for a streamed body; the others use the default
  // options.
  r.api("POST", "/cars/{id}/photo", command(UploadCarPhoto), {.streamBody = true});
  r.api("POST", "/cars/{id}/photo/{docID}/cover", command(SetCarPhotoCover));
  r.api("POST", "/cars/{id}/photos/order", command(ReorderCarPhotos));
  r.api("DELETE", "/cars/{id}/photo/{docID}", command(DeleteCarPhotoOne));
  // The two GET patterns differ in their number of segments: /cars/7/photo/thumb lands here,
  // /cars/7/photo/D1/thumb on the next one. The names in braces must match what the handlers read
  // with req.param: id, docID and variant.
  r.api("GET", "/cars/{id}/photo/{variant}", serving(GetCarPhoto));
  r.api("GET", "/cars/{id}/photo/{docID}/{variant}", serving(GetCarPhotoDoc));
  r.api("POST", "/cars/{id}/history", ViewCarHistoryHandler(*s.writer, s.profileOf));
  // The hand-over dialog, for the owner only.
  r.api("POST", "/cars/{id}/transfer/show", ShowTransferHandler(s.commands()));

  // The second argument is a dialog name and must equal the name in the catalogue; "ui.share.show"
  // and "ui.plategroup.show", for example, are added by RegisterSharingDialogs.
  r.opener("/cars/new", "ui.car.new");
  r.opener("/cars/{id}/edit", "ui.car.edit");
  r.opener("/cars/{id}/edit/costs", "ui.car.edit.costs");
  r.opener("/cars/{id}/share", "ui.share.show");
  r.opener("/cars/{id}/plate-group/show", "ui.plategroup.show");
  registerVehicleList(r);
  return parts;
}

}  // namespace movantra::features::vehicles
