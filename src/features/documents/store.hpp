#pragma once
// The document store: table documents with its vehicle links in
// document_cars, blobs in car_assets. User documents (insurance, licence,
// contract, warranty, vignette, other) belong to a profile and link to zero
// or more vehicles; car-derived documents (ausweis, photo, invoice, booklet)
// reach their vehicle by a link or through their journal entry.
//
//   documents::NewDocument d{.ID = newULID(), .ProfileID = p, .Kind = "insurance", .Title = "Police",
//                            .AssetKey = "document/" + id + ".jpg", .CarIDs = {carID}};
//   auto pruned = documents::insertUserDocument(*writer, d);   // blobs of pruned rows to delete
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "http/http.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"

namespace movantra::db {
class Conn;
class Pool;
}

namespace movantra::features::documents {

// Kinds an upload may carry, and kinds an edit may set.
bool isUploadDocumentKind(std::string_view kind);
bool isEditableDocumentKind(std::string_view kind);
// The kinds the upload dialog's select offers, in order.
const std::vector<std::string>& documentKindOptions();

struct NewDocument {
  std::string ID, ProfileID, Kind, Title, AssetKey;
  std::string ThumbKey;  // empty: NULL
  std::vector<std::string> CarIDs;
  std::string EntryID;                   // empty: NULL
  std::string DocDate, ValidFrom, ValidTo;  // YYYY-MM-DD or empty (NULL)
  // For an ausweis of one vehicle: delete every other ausweis of that
  // vehicle in the same transaction.
  bool PruneSupersededAusweis = false;
};

// A document row removed together with the insert; its blobs are the
// caller's to delete after the commit.
struct RemovedDocument {
  std::string ID, Kind, AssetKey, ThumbKey;
};

// Inserts the row and its links (and prunes) in one writer transaction;
// "insert document: ..." / "insert document_cars: ..." on failure, nothing
// written then.
Result<std::vector<RemovedDocument>> insertUserDocument(db::Conn& writer, const NewDocument& d);

// The blob keys of a document: asset, thumb and for photos the medium size.
std::vector<std::string> documentBlobKeys(const RemovedDocument& d);

// The profile's user documents newest first, with their links.
Result<std::vector<model::UserDocument>> GetUserDocuments(db::Conn& db, std::string_view profileID);
// The car-derived documents of the vehicles, one record per (document, car).
Result<std::vector<model::UserDocument>> ListCarDocuments(db::Conn& db, const std::vector<std::string>& carIDs);
// Each vehicle's newest registration document.
Result<std::map<std::string, model::UserDocument>> GetAusweisDocuments(db::Conn& db,
                                                                        const std::vector<std::string>& carIDs);

// The newest document of the entry that has this id or carries this
// service record, as (document id, car id); nothing without one.
Result<std::optional<std::pair<std::string, std::string>>> EntryDocument(db::Conn& db, std::string_view id);

// The views of the appointments and the documents page.
inline constexpr std::string_view kAppointmentsView = "termine";
inline constexpr std::string_view kDocumentsView = "dokumente";

// The document list of a page view: user documents and the car documents of
// the given vehicles for the appointments, the documents, the overview and
// the car page; nothing for other views. Failures are logged.
std::vector<model::UserDocument> documentsUserDocs(db::Conn& db, std::string_view view, std::string_view profileID,
                                                   const std::vector<std::string>& carIDs);
// The same for the request's acting profile ("default" without one) and
// the vehicles shown; none without a reader.
std::vector<model::UserDocument> viewDocuments(const std::shared_ptr<db::Pool>& reader, std::string_view view,
                                               const http::Request& req, const std::vector<std::string>& carIDs);
std::vector<model::UserDocument> viewDocuments(const std::shared_ptr<db::Pool>& reader, std::string_view view,
                                               const http::Request& req, const std::vector<model::CarAnalysis>& cars);

}  // namespace movantra::features::documents
