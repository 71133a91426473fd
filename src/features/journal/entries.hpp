#pragma once
// The write side of a vehicle's cost entries: the request records of the
// entry commands and the three rules every entry write shares (the kind,
// the line items and the service tags). The commands themselves are
// methods of Commands (commands.hpp).
//
//   auto [kind, done, valid] = resolveEntryKind(r.art, r.type, r.unit, r.done);
//   auto positions = resolvePositions(r.positions, r.positions_json);
//   auto tags = buildServiceTags(done, reason, r.tyre_set, r.tyre_dot, r.swap_mounted, r.tyre_tread);
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/car.hpp"

namespace movantra::features::journal {

using DoneMap = std::map<std::string, bool, std::less<>>;

// The body of AddEntry and UpdateEntry, read from the page's signals.
struct EntryRequest {
  std::string date;
  std::string description;
  std::string vendor;
  std::string art;
  std::string type;
  std::string category;  // accepted and ignored
  double amount = 0;
  bool is_proceeds = false;
  int64_t km = 0;
  std::vector<model::EntryPosition> positions;
  std::string positions_json;
  std::string batch_id;
  int64_t source_slot = 0;
  bool ocr_store_source = false;
  std::optional<double> quantity;
  std::string unit;
  std::optional<int64_t> distance;
  std::string source_id;
  std::optional<DoneMap> done;
  std::string si_reason;
  std::string tyre_set;
  std::string tyre_dot;
  double tyre_tread = 0;
  std::string swap_mounted;
  std::string tabId;
};

// Reads the record from a JSON object of signals; keys of other signals are
// ignored, a value of the wrong type (a text for a number, 12.5 for km) fails.
// withSource: also read batch_id, source_slot and ocr_store_source.
Result<EntryRequest> parseEntryRequest(std::string_view body, bool withSource);

// One invoice of a reviewed scan batch.
struct BatchInvoice {
  std::string date;
  std::string description;
  std::string vendor;
  std::string art;
  double amount = 0;
  int64_t km = 0;
  std::vector<model::EntryPosition> positions;
  bool included = false;
  int64_t source_slot = 0;
};

// The body of AddEntries: plain JSON, keys outside the record ignored.
struct EntryBatchRequest {
  std::string tabId;
  std::vector<BatchInvoice> invoices;
  std::string batch_id;
  bool store_source = false;
};
Result<EntryBatchRequest> parseEntryBatchRequest(std::string_view body);

struct ResolvedKind {
  std::string kind;
  std::optional<DoneMap> done;  // the map passed in, with tires added for a tyre purchase
  bool valid = false;
};
// A non-empty art is the kind; otherwise the older type word is translated.
// The kind must be one of the eleven kinds of the entries table.
ResolvedKind resolveEntryKind(std::string_view art, std::string_view type, std::string_view unit,
                              std::optional<DoneMap> done);

// The list when it is not empty, else the JSON text ("", "[]", "null" and
// text that does not parse give none).
std::vector<model::EntryPosition> resolvePositions(const std::vector<model::EntryPosition>& positions,
                                                   std::string_view positionsJSON);

// The service tags of the ticked catalogue items, in catalogue order, as
// the JSON text of the service_items_json column; none (NULL) when nothing
// matches.
std::optional<std::string> buildServiceTags(const std::optional<DoneMap>& done, std::string_view reason,
                                            std::string_view tyreSet, std::string_view tyreDot,
                                            std::string_view swapMounted, double tyreTread);

// The amount as stored: negated for proceeds of an operating kind.
double applyProceeds(std::string_view kind, double amount, bool isProceeds);

// The done set of a write: the request's true values, tires for a tyre
// purchase, and the catalogue keys named by the line items.
std::optional<DoneMap> doneSet(std::optional<DoneMap> done, const std::vector<model::EntryPosition>& positions);
// The request's reason, else the first non-empty reason of the line items.
std::string serviceReason(std::string_view siReason, const std::vector<model::EntryPosition>& positions);

}  // namespace movantra::features::journal
