#pragma once
// The service-booklet tab of the car page: the history rows of the service
// visits, the audit headline with its notes, the coverage bar over the
// ownership window, and the tab's panel with the intake block for editors.
//
//   auto rows = maintenance::BookletHistoryRows(loc, analysis);
//   auto audit = maintenance::BookletAuditSummary(loc, analysis);   // none without visits
//   maintenance::carBookletPanel(h, {.loc = loc, .ai = ai}, analysis);
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai.hpp"
#include "features/ledger/car_panel.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"
#include "web/html.hpp"

namespace movantra::features::maintenance {

struct BookletRecordRow {
  std::string Date;
  std::string Km;
  std::string Type;
  std::string Items;
  std::string Vendor;
  std::string Amount;  // empty without an amount
  std::string Late;    // empty when not late
  std::string ProvenanceLabel;
  std::string ProvenanceKind;
  std::string RecordID;
  std::string EntryID;
  bool HasScan = false;
};

struct BookletAuditView {
  std::string Summary;
  std::string Status;  // "overdue", "soon" or "ok"
  std::string StatusText;
  std::vector<std::string> Gaps;
  std::vector<std::string> Flags;
};

// Left and width in percent of the ownership window.
struct BookletSpan {
  double Left = 0;
  double Width = 0;
};

struct BookletTimeline {
  BookletSpan covered;
  std::vector<BookletSpan> gaps;
  bool complete = false;
  bool drawable = false;
};

std::vector<BookletRecordRow> BookletHistoryRows(const i18n::Localizer& loc, const model::CarAnalysis& a);
std::optional<BookletAuditView> BookletAuditSummary(const i18n::Localizer& loc, const model::CarAnalysis& a);
BookletTimeline buildBookletTimeline(const model::CarAnalysis& a, model::Time now = model::now());

// The eye button opening a stored source (journal/tab.hpp) is shared with the
// journal rows.
struct BookletContext {
  i18n::Localizer loc;
  ai::State ai;
  // The booklet drop zone of the document intake (empty: none).
  std::function<void(web::Html&, std::string_view carID)> dropZone;
  model::Time now = model::now();
};
void carBookletSection(web::Html& h, const BookletContext& ctx, const model::CarAnalysis& a);
void carBookletPanel(web::Html& h, const BookletContext& ctx, const model::CarAnalysis& a);

// The tab's panel for the car page's panel table.
ledger::CarPanel bookletPanel();

}  // namespace movantra::features::maintenance
