#pragma once
// The unified document list: the profile's documents and the documents the
// vehicles carry (photos, registration documents, invoice and booklet
// scans) as one flat list of display entries, with the operations that
// group, order, filter, count and step through it, and the views drawn
// from it: the document row, the documents section "/dokumente" and the
// car page's documents tab.
//
//   auto docs = documents::BuildDocuments(req, cars, userDocs, model::now());
//   documents::DocumentsSection(h, req, cars, userDocs, model::now());
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/analysis.hpp"
#include "model/records.hpp"
#include "web/html.hpp"

namespace movantra::http {
class Request;
}

namespace movantra::features::documents {

struct Document {
  std::string Kind;
  std::string CarID;  // empty: personal or cross-vehicle entry
  std::string CarName;
  std::string Icon;
  std::string ChipClass;
  std::string Title;
  model::Time DomainDate{};
  model::Time CreatedAt{};
  std::optional<model::Time> ValidTo;
  std::string ExpiryStatus;  // "", "ok", "soon", "overdue"
  int64_t SpanCount = 0;     // linked vehicles when two or more
  bool IsImage = false;
  std::string DocumentID;
  std::string OpenURL;
  std::string LinkURL;
  std::string DeleteURL;  // empty: the user may not delete
  std::string UnlinkURL;
  std::string DeleteConfirm;
};

struct CarDocumentGroup {
  model::Car Car;
  std::vector<Document> Docs;
};

struct DocumentEditValues {
  std::string Title, Kind, DocDate, ValidFrom, ValidTo;  // dates YYYY-MM-DD or empty
  std::set<std::string> CarIDs;
};

struct DocumentView {
  Document Doc;
  std::string KindLabel;
  std::string PrevID, NextID;
  std::optional<DocumentEditValues> Edit;
  std::vector<model::CarAnalysis> Cars;
  std::string PrevCar, NextCar;
};

// The display entries of the vehicles and stored documents, in walking
// order; expiry states are taken at now.
std::vector<Document> BuildDocuments(const http::Request& ctx, const std::vector<model::CarAnalysis>& cars,
                                     const std::vector<model::UserDocument>& docs, model::Time now);
std::vector<Document> BuildDocuments(const http::Request& ctx, const std::vector<model::CarAnalysis>& cars,
                                     const std::vector<model::UserDocument>& docs);
// The same over vehicles held elsewhere (one vehicle: a span of one, no copy).
std::vector<Document> BuildDocumentsOf(const http::Request& ctx, std::span<const model::CarAnalysis> cars,
                                     const std::vector<model::UserDocument>& docs, model::Time now);

// One group per vehicle in order of first occurrence, newest document date first.
std::vector<CarDocumentGroup> GroupDocumentsByCar(const std::vector<model::CarAnalysis>& cars,
                                                  const std::vector<Document>& docs);
std::vector<Document> DocumentsForCar(const std::vector<Document>& docs, std::string_view carID);
// The entries without a vehicle, newest document date first.
std::vector<Document> PersonalOrSharedDocuments(const std::vector<Document>& docs);
// One entry per served file (a shared document by its cross-vehicle entry),
// newest filed first.
std::vector<Document> SortDocumentsByRecency(const std::vector<Document>& docs);

// "photo", "ausweis", "booklet", "invoice", "insurance", else "sonstiges".
std::string FilterBucket(std::string_view kind);
std::vector<std::string> groupFilterBuckets(const std::vector<Document>& docs);
// ["a","b"] with JSON string literals.
std::string jsStringArray(const std::vector<std::string>& texts);
// True in the browser while $_docsKind is "all" or a bucket of the entries.
std::string filterHasResultsExpr(const std::vector<Document>& docs);

struct DocumentCounts {
  int64_t Documents = 0, Soon = 0, Overdue = 0, Cars = 0;
};
DocumentCounts SummarizeDocuments(const http::Request& ctx, const std::vector<Document>& docs);

// The viewer model of a document in the sequence (personal and shared
// entries, then each vehicle group), narrowed to a filter bucket; false
// when the document is not in that sequence.
std::pair<DocumentView, bool> BuildDocumentView(const http::Request& ctx, const std::vector<model::CarAnalysis>& cars,
                                                const std::vector<model::UserDocument>& docs,
                                                std::string_view documentID, std::string_view carID,
                                                std::string_view filter, model::Time now);
// The click action that opens the viewer with the current kind filter.
std::string DocViewerOpenJS(std::string_view documentID, std::string_view carID);

// One entry as a row; showCar adds the vehicle name after the title.
void documentRow(web::Html& h, const http::Request& ctx, const Document& d, bool showCar);
// One label/value pair of the viewer's metadata list.
void docViewerRow(web::Html& h, std::string_view label, std::string_view value);

// The body of "/dokumente".
void DocumentsSection(web::Html& h, const http::Request& ctx, const std::vector<model::CarAnalysis>& cars,
                      const std::vector<model::UserDocument>& docs, model::Time now);
void documentCarGroup(web::Html& h, const http::Request& ctx, const CarDocumentGroup& group);
void docStat(web::Html& h, const http::Request& ctx, std::string_view tone, int64_t value, std::string_view label);

// The car page's "dokumente" tab.
void carDocumentsPanel(web::Html& h, const http::Request& ctx, const model::CarAnalysis& analysis,
                       const std::vector<model::UserDocument>& docs, model::Time now);

}  // namespace movantra::features::documents
