#pragma once
// The journal tab of a car's page: the list of its cost entries (fills and
// records without cost left out), the category filter, the totals that
// separate what the cost analysis counts from what it leaves out, and the
// row of one entry with its kind badge.
//
//   components::carJournalPanel(h, {.loc = loc, .ai = aiState}, analysis, chart);
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "web/html.hpp"

namespace movantra::features::journal {

// What the panel reads of the request besides the analysis.
struct JournalContext {
  i18n::Localizer loc;
  ai::State ai;
  // The invoice drop zone of the document intake (empty: none yet).
  std::function<void(web::Html&, std::string_view carID)> dropZone;
};

// The invoice intake drop zone of a car: the gated rail of the upload widget.
std::function<void(web::Html&, std::string_view carID)> journalDropZone(const i18n::Localizer& loc);

// The entries the tab lists, in the analysis' order: neither fills nor
// records without cost; with a filter only that exact category.
std::vector<model::Entry> JournalEntriesFiltered(const model::CarAnalysis& a, std::string_view filter);

struct JournalSums {
  double total = 0;
  double counted = 0;
  int64_t uncounted = 0;
};
JournalSums JournalTotals(const std::vector<model::Entry>& listed, const model::CarAnalysis& a);

// The message key of the reason the analysis leaves the entry out; empty
// when it counts.
std::string EntryExclusionKey(const model::CarAnalysis& a, const model::Entry& e);

// The colour set of a kind's badge ("buy", "sell", "upgrade", "repair",
// "energy", else "service").
std::string artBadgeTone(std::string_view kind);
void ArtBadge(web::Html& h, const i18n::Localizer& loc, std::string_view kind);
// One journal row; exclusionKey from EntryExclusionKey.
void EntryRow(web::Html& h, const i18n::Localizer& loc, std::string_view exclusionKey, const model::Entry& e);
// The eye button that opens a stored source in the document viewer.
void assetViewLink(web::Html& h, const i18n::Localizer& loc, std::string_view address);
// The hidden texts of the intake client (element "intake-i18n").
void journalIntakeI18n(web::Html& h, const i18n::Localizer& loc);

void carJournalPanel(web::Html& h, const JournalContext& ctx, const model::CarAnalysis& a, std::string_view chart);

}  // namespace movantra::features::journal
