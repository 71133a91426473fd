#pragma once
// The document store's routes, dialogs and openers: uploads, the viewer and
// the files of documents, invoices, booklet scans and registration scans.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "features/journal/register.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/registry.hpp"
#include "features/ledger/services.hpp"

namespace movantra::features::documents {

// What the journal and the maintenance commands keep of a saved scan, as
// the document store keeps it (its commands over the services' writer,
// bus and blob store); built without registering anything.
struct DocumentParts {
  ledger::RetainInvoiceSources invoices;  // the scanned sources of saved invoices
  ledger::RetainInvoiceSources booklet;   // the scanned booklet pages of saved service records
};
DocumentParts DocumentPartsOf(const ledger::Services& s);

// The car page's documents tab.
inline constexpr std::string_view kDocumentsTab = "dokumente";
ledger::CarTab DocumentsTab();

// The routes and dialogs, the appointments and documents sections with
// their menu entries, the papers page and the car page's documents tab;
// hands the journal the store's keeping of saved invoices' scanned sources.
void RegisterDocuments(ledger::Registry& r, const ledger::Services& s, const journal::JournalParts& journal);

// The viewer openers that look their document up first: the newest
// registration document of the path's car, and the newest document of the
// entry (or service record) of the path's id. Nothing found: 204 and no
// event; a failed look-up of the registration document: 500.
using RegistrationDocumentOf = std::function<Result<std::optional<std::string>>(std::string_view carID)>;
using EntryDocumentOf = std::function<std::optional<std::pair<std::string, std::string>>(std::string_view id)>;
http::Handler RegistrationViewerOpener(ledger::Registry::PublishUI publish, RegistrationDocumentOf find);
http::Handler EntryViewerOpener(ledger::Registry::PublishUI publish, EntryDocumentOf find);

}  // namespace movantra::features::documents
