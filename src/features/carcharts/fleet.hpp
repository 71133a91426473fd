#pragma once
// Small helpers of the overview and a few charts: the years of the year
// picker, the first-data test, the newest entries, fleet counts, the
// best-ranked car, the document summary, short month names, the class of a
// comparison and signed number formats.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"
#include "model/records.hpp"

namespace movantra::features::carcharts {

struct RecentEntry {
  model::Entry Entry;
  model::Car Car;
};

// The given year, the current local year and every entry's year, newest first.
std::vector<int64_t> AvailableYears(const std::vector<model::CarAnalysis>& cars, int year, model::Time now);
std::vector<int64_t> AvailableYears(const std::vector<model::CarAnalysis>& cars, int year);

// An unsold car without entries (recurring charges aside), created less than
// 14 days ago.
bool needsFirstData(const model::CarAnalysis& car, model::Time now);
bool needsFirstData(const model::CarAnalysis& car);

// The newest cost entries of all cars (no purchases, sales or no-cost
// entries), newest first, at most limit.
std::vector<RecentEntry> collectRecent(const std::vector<model::CarAnalysis>& cars, size_t limit);

struct FleetSnapshot {
  int64_t Active = 0;
  int64_t Sold = 0;
  double Value = 0;  // sale estimates of the active cars, CHF
};
FleetSnapshot fleetSnapshot(const std::vector<model::CarAnalysis>& cars);

// The first car of rank 1, or none.
const model::CarAnalysis* cheapestCar(const std::vector<model::CarAnalysis>& cars);

// One entry of the unified document list, as far as the summary reads it.
struct DocumentInfo {
  std::optional<model::Time> ValidTo;
};
// The unified document list of the cars and the profile's documents (the
// document views build it).
using BuildDocumentsFn = std::function<std::vector<DocumentInfo>(
    const i18n::Localizer&, const std::vector<model::CarAnalysis>&, const std::vector<model::UserDocument>&)>;

struct DocSummary {
  int64_t Count = 0;
  std::optional<model::Time> NextExpiry;  // the earliest validity end after now
};
// The count and the next expiry of the list build makes; none without build.
DocSummary docSummary(const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& cars,
                      const std::vector<model::UserDocument>& documents, model::Time now,
                      const BuildDocumentsFn& build);

// Twelve short month names of the locale, January first.
std::vector<std::string> monthLabels(const i18n::Localizer& loc);

// "kpi-delta kpi-delta--good" or "kpi-delta kpi-delta--bad".
std::string cockpitDeltaClass(bool good);

// "+12.3%", "−5.0%" (U+2212 for negatives, "+" otherwise, 0 included).
std::string signedPct(const i18n::Localizer& loc, double v);
// "−0.012": three decimals.
std::string signedCHFPerKm(const i18n::Localizer& loc, double v);
// "−1'234 km" ("−1,234 km" in English).
std::string signedKm(const i18n::Localizer& loc, int64_t v);

}  // namespace movantra::features::carcharts
