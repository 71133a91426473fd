/*
 * Connects the document store to the registry: routes, dialogs, viewer openers, page sections,
 * menu entries and the car tab. RegisterDocuments is the entry point and ends by calling
 * registerPages and adding DocumentsTab. The callbacks run long after registration, so those that
 * read the database capture their own copy of the reader. Opening the viewer does not return a
 * document: the handler publishes a "ui.document.view" event and answers 204.
 */
#include "features/documents/register.hpp"

#include "db/assets.hpp"
#include "features/documents/commands.hpp"
#include "features/documents/dialog.hpp"
#include "features/documents/page.hpp"
#include "features/documents/papers.hpp"
#include "features/documents/store.hpp"
#include "features/documents/viewer.hpp"
#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "log/log.hpp"
#include "reminders/termine.hpp"
#include "web/signals.hpp"

namespace movantra::features::documents {
namespace {

// Without a publish function nothing is sent, and the openers still answer 204. The filter is
// fixed to "all" here, while the direct show route takes it from the query.
void viewDocument(const ledger::Registry::PublishUI& publish, const http::Request& req, std::string docID,
                  std::string carID) {
  if (!publish) return;
  model::Event ev;
  ev.Type = "ui.document.view";
  ev.DocumentID = std::move(docID);
  ev.CarID = std::move(carID);
  ev.DocFilter = "all";
  publish(req, std::move(ev));
}

// The appointments and documents sections, the papers page and their menu
// entries.
void registerPages(ledger::Registry& r, const ledger::Services& s) {
  auto reader = s.reader;
  r.section({.view = std::string(kAppointmentsView),
             .position = 60,
             .paths = {"/termine"},
             .titleKey = "termine.title",
             .menu = std::string(kAppointmentsView),
             .render = [reader](web::Html& h, const ledger::SectionData& d) {
               // A section can be rendered without a request. The static empty one then stands in,
               // so that ctx refers to an object that outlives the call and no request is copied.
               static const http::Request bare;
               const http::Request& ctx = d.req ? *d.req : bare;
               reminders::AppointmentsSection(h, ctx, *d.vehicles,
                                              viewDocuments(reader, kAppointmentsView, ctx, *d.vehicles), model::now(),
                                              kDocumentsTab);
             }});
  r.section({.view = std::string(kDocumentsView),
             .position = 70,
             .paths = {"/dokumente"},
             .titleKey = "documents.title",
             .menu = std::string(kDocumentsView),
             .render = [reader](web::Html& h, const ledger::SectionData& d) {
               static const http::Request bare;
               const http::Request& ctx = d.req ? *d.req : bare;
               documents::DocumentsSection(h, ctx, *d.vehicles, viewDocuments(reader, kDocumentsView, ctx, *d.vehicles),
                                           model::now());
             }});
  // The papers page: licences, registration documents and policies in force.
  r.papersPage([reader](web::Html& h, const http::Request& req, const std::vector<model::CarAnalysis>& cars,
                        std::string_view profileID) {
    // This list leaves out registration documents; BuildGlovebox takes those from the car's own
    // HasAusweis flag instead.
    auto docs = GetUserDocuments(*reader, profileID);
    if (!docs) log::Error("failed to list documents for papiere", {{"error", docs.error()}});
    // When the list fails to load, the page is built from this empty one: licences and policies
    // are missing, but the cars' registration documents still show.
    static const std::vector<model::UserDocument> none;
    documents::GloveboxCarousel(h, i18n::FromCtx(req), documents::BuildGlovebox(cars, docs ? *docs : none, profileID));
  });
  r.menuEntry({.ID = std::string(kAppointmentsView),
               .LabelKey = "nav.termine",
               .Href = "/termine",
               .Icon = "calendar-clock",
               .Position = 50,
               .PhoneTabBar = true});
  r.menuEntry({.ID = std::string(kDocumentsView),
               .LabelKey = "nav.dokumente",
               .Href = "/dokumente",
               .Icon = "receipt",
               .Position = 60,
               .KickerKey = "documents.eyebrow"});
}

}  // namespace

ledger::CarTab DocumentsTab() {
  return {.id = std::string(kDocumentsTab),
          .position = 90,
          .icon = "file-down",
          .labelKey = "cardetail.tab.dokumente",
          .count = [](const ledger::CarTabContext& c) { return c.documents; },
          .panel =
              [](web::Html& h, const ledger::CarDetailInput& in) {
                // With a real request the panel uses it directly. in.analysis must be set on both
                // paths, as each dereferences it.
                if (in.req) return documents::carDocumentsPanel(h, *in.req, *in.analysis, in.userDocuments, in.now);
                // Without a request, a local one carries the caller's localizer into the panel. It
                // lives only until this call returns, so the panel must not keep a reference to
                // it.
                http::Request req;
                i18n::WithLocalizer(req, in.loc);
                documents::carDocumentsPanel(h, req, *in.analysis, in.userDocuments, in.now);
              }};
}

http::Handler RegistrationViewerOpener(ledger::Registry::PublishUI publish, RegistrationDocumentOf find) {
  return [publish = std::move(publish), find = std::move(find)](http::Request& req, http::ResponseWriter& w) {
    std::string carID = req.param("id");
    auto doc = find(carID);
    if (!doc) {
      log::Error("failed to resolve car ausweis for viewer", {{"error", doc.error()}, {"carID", carID}});
      return http::plainText(w, 500, "resolve ausweis");
    }
    // The first star opens the Result, the second the optional inside it. A car without a
    // registration document skips the event and gets the same 204 as one that has it.
    if (*doc) viewDocument(publish, req, **doc, carID);
    w.writeHeader(204);
  };
}

http::Handler EntryViewerOpener(ledger::Registry::PublishUI publish, EntryDocumentOf find) {
  return [publish = std::move(publish), find = std::move(find)](http::Request& req, http::ResponseWriter& w) {
    // EntryDocumentOf has no way to report an error, so a failed look-up and an entry without a
    // document look the same here and both end in 204. Logging a failure is left to the function
    // passed in.
    if (auto found = find(req.param("id"))) viewDocument(publish, req, found->first, found->second);
    w.writeHeader(204);
  };
}

DocumentParts DocumentPartsOf(const ledger::Services& s) {
  // This object is gone when the function returns, so the two retainers taken from it must carry
  // what they need themselves.
  DocumentCommands commands{.cmds = {s.writer, s.bus, s.profileOf}, .store = s.blobs};
  return {.invoices = commands.invoiceRetainer(), .booklet = commands.bookletRetainer()};
}

void RegisterDocuments(ledger::Registry& r, const ledger::Services& s, const journal::JournalParts& journal) {
  // The hook is optional: a journal that does not set it is left alone, and the rest is registered
  // all the same.
  if (journal.keepInvoiceSources) journal.keepInvoiceSources(DocumentPartsOf(s).invoices);
  auto reader = s.reader;
  RegisterDocumentDialogs(s.live->catalogue(), [reader](std::string_view profileID) {
    return ledger::NewQueries(*reader).ListCarsWithAnalysis(profileID);
  });
  RegisterDocumentViewer(s.live->catalogue(), [reader](std::string_view profileID) {
    auto cars = ledger::NewQueries(*reader).ListCarsWithAnalysis(profileID);
    if (!cars) {
      log::Error("failed to load cars for document viewer", {{"error", cars.error()}});
      // The viewer has no error path here, so a failed load gives it two empty lists.
      return std::pair<std::vector<model::CarAnalysis>, std::vector<model::UserDocument>>{};
    }
    std::vector<std::string> carIDs;
    // The ids have to be collected before the cars are moved into the result below.
    for (const auto& a : *cars) carIDs.push_back(a.Car.ID);
    // Asks as the documents view because documentsUserDocs returns nothing for views it does not
    // know. An empty profile reads the documents of "default", whereas the car query above
    // receives the id unchanged.
    auto docs = documentsUserDocs(*reader, kDocumentsView, profileID.empty() ? "default" : profileID, carIDs);
    return std::pair{std::move(*cars), std::move(docs)};
  });

  // The commands and file routes.
  auto commands = std::make_shared<const DocumentCommands>(
      DocumentCommands{.cmds = {s.writer, s.bus, s.profileOf}, .store = s.blobs});
  // The nine routes from here to the registration scan share one const commands object, so each
  // bound method must be callable on a const DocumentCommands.
  r.api("POST", "/documents", ledger::bindHandler(commands, &DocumentCommands::CreateDocument), {.streamBody = true});
  r.api("GET", "/documents/{id}/file", ledger::bindHandler(commands, &DocumentCommands::GetDocumentFile));
  r.api("PUT", "/documents/{id}", ledger::bindHandler(commands, &DocumentCommands::UpdateDocument));
  r.api("DELETE", "/documents/{id}", ledger::bindHandler(commands, &DocumentCommands::DeleteDocument));
  // Here {id} is the car and {docID} the document; in the unlink route below {id} is the document.
  r.api("DELETE", "/cars/{id}/documents/{docID}", ledger::bindHandler(commands, &DocumentCommands::DeleteCarDocument));
  r.api("DELETE", "/documents/{id}/cars/{carID}", ledger::bindHandler(commands, &DocumentCommands::UnlinkDocumentCar));
  r.api("GET", "/entries/{id}/invoice", ledger::bindHandler(commands, &DocumentCommands::GetInvoiceAsset));
  r.api("GET", "/service-records/{id}/scan", ledger::bindHandler(commands, &DocumentCommands::GetServiceRecordScan));
  r.api("GET", "/cars/{id}/ausweis", ledger::bindHandler(commands, &DocumentCommands::GetCarScan));

  r.opener("/documents/show", "ui.document.upload", {"car", &model::Event::CarID});
  // Takes the document id straight from the path without a look-up, and the car and filter from
  // the query parameters "car" and "kind". The openers further down must first find out which
  // document is meant.
  r.api("POST", "/documents/{id}/show", [publish = r.publishUI()](http::Request& req, http::ResponseWriter& w) {
    model::Event ev;
    ev.Type = "ui.document.view";
    ev.DocumentID = req.param("id");
    ev.CarID = web::queryParam(req.rawQuery, "car");
    ev.DocFilter = web::queryParam(req.rawQuery, "kind");
    if (publish) publish(req, std::move(ev));
    w.writeHeader(204);
  });
  // The newest registration document of a car.
  r.api("POST", "/cars/{id}/ausweis/show",
        RegistrationViewerOpener(r.publishUI(), [reader](std::string_view carID) -> Result<std::optional<std::string>> {
          // The map holds at most one entry, as one car is asked for. An error is passed on and
          // becomes a 500; a missing key becomes an empty optional and so a 204.
          auto docs = GetAusweisDocuments(*reader, {std::string(carID)});
          if (!docs) return std::unexpected(docs.error());
          if (auto it = docs->find(std::string(carID)); it != docs->end()) return std::optional{it->second.ID};
          return std::optional<std::string>{};
        }));
  // The newest document of the entry that has this id or carries this service record.
  auto entryDocument = [reader](std::string_view id) -> std::optional<std::pair<std::string, std::string>> {
    auto found = EntryDocument(*reader, id);
    if (!found) {
      // The last place where the error is known: after this, the opener sees only an empty result.
      log::Error("failed to resolve entry document for viewer", {{"error", found.error()}});
      return std::nullopt;
    }
    return *found;
  };
  // Both routes can use the same look-up because EntryDocument matches an entry's own id as well
  // as the id of its service record.
  r.api("POST", "/entries/{id}/invoice/show", EntryViewerOpener(r.publishUI(), entryDocument));
  r.api("POST", "/service-records/{id}/scan/show", EntryViewerOpener(r.publishUI(), entryDocument));
  registerPages(r, s);
  r.carTab(DocumentsTab());
}

}  // namespace movantra::features::documents
