#pragma once
// The energy log of a car: its fills and the stretches no fill covers
// (gaps) as one table, the summary line per energy category, the pair of
// efficiency classes, the energy tab that holds them, and the dialog in
// which a fill is logged or edited.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"
#include "views/figures.hpp"
#include "web/html.hpp"

namespace movantra::features::journal {

enum class EnergyRowKind { Fill = 0, Gap = 1 };
// One row of the energy table: a fill or a gap, pointing into the analysis
// it was built from (which must outlive it).
struct EnergyRowItem {
  EnergyRowKind Kind = EnergyRowKind::Fill;
  const model::Entry* Fill = nullptr;
  const model::EnergyGap* Gap = nullptr;
};

// The entries of category "fuel" or "electricity", in the analysis' order.
std::vector<model::Entry> EnergyFills(const model::CarAnalysis& a);
bool HasEnergyFills(const model::CarAnalysis& a);
// Fills and gaps oldest first; a gap ending on a fill's date stands above it.
std::vector<EnergyRowItem> EnergyRows(const model::CarAnalysis& a);
// "45 L" / "1.85/L"; "–" without a quantity other than 0.
std::string FillQtyText(const model::Entry& e);
std::string FillUnitPriceText(const model::Entry& e);

// A fill's row of the energy log; its edit button is handled by the log
// (EnergyLog).
void FillRow(web::Html& h, const i18n::Localizer& loc, const model::Entry& e);
// The same with the edit button's label looked up once for the table.
void FillRow(web::Html& h, const i18n::Localizer& loc, const model::Entry& e, const std::string& editLabel);
void GapRow(web::Html& h, const i18n::Localizer& loc, const model::EnergyGap& g);
void carEfficiencyClassPair(web::Html& h, const i18n::Localizer& loc, const views::EfficiencyClassView& v);
void EnergyFillSummary(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a);

// What the energy tab takes from later subsystems; each may be empty.
struct EnergySlots {
  // The class of the car's type on today's scale from its reference data
  // sheet; none without a sheet.
  std::function<std::optional<std::string>(const model::CarAnalysis&)> todayClass;
  // The consumption, price and seasonal charts with their headings.
  std::function<void(web::Html&, const i18n::Localizer&, const model::CarAnalysis&)> charts;
};
// openYears: the earlier years whose fills the reader opened (keys
// "<car id>:<year>", see EnergyYearKey); the others stay folded.
void carEnergyPanel(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a, const EnergySlots& slots,
                    const std::set<std::string, std::less<>>& openYears = {});

// The log of fills and gaps: the current year's rows, each earlier year
// folded into one row of its sums unless open. A gap goes with the year of
// the fill that closes it; the trailing gap with the current year.
std::string EnergyYearKey(std::string_view carID, int year);
void EnergyLog(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a,
               const std::set<std::string, std::less<>>& openYears, int currentYear);
// The year each row of EnergyRows falls into for the fold.
std::vector<int> EnergyRowYears(const std::vector<EnergyRowItem>& rows, int currentYear);

// [[unix ms, km], ...] of every entry with a reading (km above 0), by time.
std::string odoPointsJSON(const std::vector<model::Entry>& entries);
// The dialog's signals; every request field of the entry commands is
// declared, with a stored entry's vendor, line items and tags kept.
std::string energyFillSignals(const i18n::Localizer& loc, const model::Entry* e, int64_t defaultKm,
                              std::string_view today);
void EnergyFillModal(web::Html& h, const i18n::Localizer& loc, const std::vector<model::Entry>& points,
                     const model::Entry* e, int64_t defaultKm, const std::vector<model::ChargeSource>& sources,
                     std::string_view carID, std::string_view today);

}  // namespace movantra::features::journal
