#pragma once
// The vehicle list of "/fahrzeuge" (sort bar and one row per vehicle), the
// empty state shown while a profile has no vehicle, and the header buttons
// of the overview and the vehicle list.
//
//   vehicles::CarList(h, loc, vehicles, opts, {.inspectionBadge = badgeOf});
//   vehicles::EmptyState(h, loc, {.Enabled = true, .KeyPresent = false}, slots);
//   vehicles::TCOHeaderActions(h, loc, view == "fahrzeuge");
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "views/viewopts.hpp"
#include "web/html.hpp"

namespace movantra::features::vehicles {

// What a row's inspection badge shows, as the due-date rules give it for a
// car: its CSS class ("car-status-mfk-...") and its text.
struct InspectionBadge {
  std::string Class;
  std::string Label;
};
// The badge of a car in the reader's language; nullopt shows none.
using InspectionBadgeFn = std::function<std::optional<InspectionBadge>(const model::Car&, const i18n::Localizer&)>;

struct CarRowOpts {
  // Empty: rows show no inspection badge.
  InspectionBadgeFn inspectionBadge;
};

// True when the car has a last, next-due or convocation inspection date.
bool hasInspectionDates(const model::Car& car);
// The badge span when the car has inspection dates, is not sold and badge
// holds a value.
void carRowInspectionBadge(web::Html& h, const model::Car& car, bool sold, const std::optional<InspectionBadge>& badge);

// One vehicle of the list.
void CarRow(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a, const CarRowOpts& o = {});
// The list of the vehicles in the order given, with its sort bar.
void CarList(web::Html& h, const i18n::Localizer& loc, const std::vector<model::CarAnalysis>& cars,
             const views::ViewOpts& opts, const CarRowOpts& o = {});

// The AI state the empty state chooses its arrangement by.
struct EmptyStateAI {
  bool Enabled = true;
  bool KeyPresent = true;
};
// The document-intake components the empty state places; an empty slot is
// left out together with the divider after it.
struct EmptyStateSlots {
  std::function<void(web::Html&)> scanZone;     // the registration scan, id "empty-ausweis"
  std::function<void(web::Html&)> lookupField;  // the number lookup, extra class "empty-lookup"
};
void EmptyState(web::Html& h, const i18n::Localizer& loc, EmptyStateAI ai, const EmptyStateSlots& slots = {});

// The add-vehicle button, and with showEstimator the cost-estimator button.
void TCOHeaderActions(web::Html& h, const i18n::Localizer& loc, bool showEstimator);

}  // namespace movantra::features::vehicles
