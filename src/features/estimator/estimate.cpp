/*
 * Prices a vehicle from the dialog's signals and answers over server-sent events, with two
 * outcomes that depend on wiz_override. The full path fills gaps in the input, derives maintenance
 * and tires from the tier, lets the financing type pick and order the rows, numbers them, and
 * sends the amounts as signals ahead of the table that binds to them. The override path skips all
 * row work and compares the browser's own yearly total with the profile's vehicles. Both paths end
 * in buildWizardComparisons, so the bars are scaled the same way. Row amounts are CHF per month,
 * while most inputs are per year and are divided by 12 on the way.
 */
#include "features/estimator/estimate.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "live/live.hpp"
#include "log/log.hpp"
#include "model/civil.hpp"
#include "model/estimate.hpp"
#include "views/format.hpp"
#include "web/signals.hpp"
#include "web/sse.hpp"

namespace movantra::features::estimator {

namespace {

// Stands in when the yearly distance is zero or negative; km is a divisor further down, so it must
// stay above zero.
constexpr double kDefaultKmYear = 15000;
constexpr double kDefaultYearsPlanned = 5;
constexpr double kCapitalRate = 0.035;
constexpr double kVignetteYear = 100;
constexpr double kChargingMonthly = 100;
// A lease may come without a vehicle price, so this many monthly rates take its place as the
// maintenance base: a rate of 400 gives 48 * 400 = 19200.
constexpr double kLeasingBaseMonths = 48;

// x with the given decimals and a point, no thousands separator.
// Whole francs and kilometres grouped in the reader's form.
std::string grouped(const i18n::Localizer& loc, double x) {
  return views::formatThousands(loc, static_cast<int64_t>(std::llround(x)));
}

// NaN and infinity become 0 first, since fmt would otherwise print "nan" or "inf" into the texts.
std::string fixed(double x, int decimals) {
  if (!std::isfinite(x)) x = 0;
  return fmt::format("{:.{}f}", x, decimals);
}

// The dialog's inputs as sent by the browser. Zero in a number means "not given" for several of
// them, and the code below then falls back to a default or another field.
struct WizardEstimateSignals {
  std::string WizMake;
  std::string WizModel;
  int64_t WizYear = 0;
  double WizNewPrice = 0;
  std::string WizFuelType;
  double WizFuelL100km = 0;
  double WizFuelPrice = 0;
  double WizKmYear = 0;
  std::string WizFinType;
  double WizPurchasePrice = 0;
  double WizYearsPlanned = 0;
  double WizResidualValue = 0;
  double WizLeasingRate = 0;
  double WizCreditPrice = 0;
  double WizCreditMonthly = 0;
  double WizTaxYear = 0;
  double WizInsuranceYear = 0;
  double WizParkingMonth = 0;
  int64_t WizCurrentKm = 0;
  bool WizOverride = false;
  double WizTotalYearly = 0;
};

// Fails if the request's signals cannot be read or if a value does not go into its field; the
// caller then gets the error and no half-filled struct. The list holds pointers into v, so v has
// to outlive the read call.
Result<WizardEstimateSignals> readEstimateSignals(const http::Request& req) {
  auto s = MOVANTRA_TRY(web::ReadSignals(req));
  WizardEstimateSignals v;
  auto r = s.read({{"wiz_make", &v.WizMake},
                   {"wiz_model", &v.WizModel},
                   {"wiz_year", &v.WizYear},
                   {"wiz_new_price", &v.WizNewPrice},
                   {"wiz_fuel_type", &v.WizFuelType},
                   {"wiz_fuel_l100km", &v.WizFuelL100km},
                   {"wiz_fuel_price", &v.WizFuelPrice},
                   {"wiz_km_year", &v.WizKmYear},
                   {"wiz_fin_type", &v.WizFinType},
                   {"wiz_purchase_price", &v.WizPurchasePrice},
                   {"wiz_years_planned", &v.WizYearsPlanned},
                   {"wiz_residual_value", &v.WizResidualValue},
                   {"wiz_leasing_rate", &v.WizLeasingRate},
                   {"wiz_credit_price", &v.WizCreditPrice},
                   {"wiz_credit_monthly", &v.WizCreditMonthly},
                   {"wiz_tax_year", &v.WizTaxYear},
                   {"wiz_insurance_year", &v.WizInsuranceYear},
                   {"wiz_parking_month", &v.WizParkingMonth},
                   {"wiz_current_km", &v.WizCurrentKm},
                   {"wiz_override", &v.WizOverride},
                   {"wiz_total_yearly", &v.WizTotalYearly}});
  if (!r) return std::unexpected(r.error());
  return v;
}

// An empty string counts as blank too, because the search then finds nothing either.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Age in whole calendar years, never negative: 2020 seen from 2026 gives 6, while an unset year or
// next year's model gives 0.
int64_t ageOf(int64_t modelYear, int currentYear) {
  if (modelYear <= 0) return 0;
  return std::max<int64_t>(0, currentYear - modelYear);
}

// Idx stays 0 here because the position is known only once all rows are collected; WizardEstimate
// numbers them.
WizardCostRow row(std::string label, double amount, std::string tooltip) {
  return WizardCostRow{.Label = std::move(label), .Amount = amount, .Tooltip = std::move(tooltip), .Idx = 0};
}

// The rows of the financing branch in display order, without charging.
std::vector<WizardCostRow> financingRows(const i18n::Localizer& loc, const WizardEstimateSignals& s,
                                         WizardCostRow maint, WizardCostRow tires, WizardCostRow fuel,
                                         double taxInsurance, double parking) {
  // The order of the pushes decides more than the display: a row's position becomes its wiz_rN
  // signal, so the same signal carries different costs in different branches. The branches give 7
  // or 8 rows, and charging may add one, which fits the ten signals the browser adds up. A new row
  // has to keep within that limit.
  std::vector<WizardCostRow> rows;
  auto vignette = wizardVignetteRow(loc, kVignetteYear / 12);
  if (s.WizFinType == "credit") {
    rows.push_back(row(loc.T("wizard.row.credit_rate"), s.WizCreditMonthly, loc.T("wizard.row.credit_rate_tooltip")));
    rows.push_back(std::move(maint));
    rows.push_back(std::move(tires));
    rows.push_back(wizardTaxInsuranceRow(loc, taxInsurance));
    rows.push_back(std::move(fuel));
    rows.push_back(std::move(vignette));
    rows.push_back(wizardParkingRow(loc, parking));
  } else if (s.WizFinType == "leasing") {
    // Leasing lists insurance and tax as separate rows, from the two yearly inputs, so the
    // combined taxInsurance figure is used only by the other branches. Using both here would count
    // the same costs twice.
    rows.push_back(row(loc.T("wizard.row.leasing_rate"), s.WizLeasingRate, loc.T("wizard.row.leasing_rate_tooltip")));
    rows.push_back(
        row(loc.T("wizard.row.insurance_full"), s.WizInsuranceYear / 12, loc.T("wizard.row.insurance_full_tooltip")));
    rows.push_back(row(loc.T("wizard.row.tax"), s.WizTaxYear / 12, loc.T("wizard.row.tax_tooltip")));
    rows.push_back(std::move(maint));
    rows.push_back(std::move(tires));
    rows.push_back(std::move(fuel));
    rows.push_back(std::move(vignette));
    rows.push_back(wizardParkingRow(loc, parking));
  } else {
    // Cash is the fallback for any type other than "credit" and "leasing", an empty one included.
    // The years are a divisor below, so zero or less is replaced. Example: 30000 paid, 12000 left
    // after 5 years gives 18000 / 5 / 12 = 300 a month.
    double years = s.WizYearsPlanned > 0 ? s.WizYearsPlanned : kDefaultYearsPlanned;
    if (s.WizPurchasePrice > 0) {
      rows.push_back(row(loc.Tf("wizard.row.depreciation", {{"Years", fixed(years, 0)}}),
                         (s.WizPurchasePrice - s.WizResidualValue) / years / 12,
                         loc.Tf("wizard.row.depreciation_tooltip",
                                {{"Purchase", grouped(loc, s.WizPurchasePrice)},
                                 {"Residual", grouped(loc, s.WizResidualValue)},
                                 {"Years", fixed(years, 0)}},
                                static_cast<int64_t>(years))));
    } else {
      // Without a purchase price there is nothing to lose value from: the
      // row says the figure is missing instead of a depreciation of 0.
      auto missing = row(loc.Tf("wizard.row.depreciation", {{"Years", fixed(years, 0)}}), 0,
                         loc.T("wizard.row.depreciation_missing_tooltip"));
      // The amount stays 0 so that the totals still add up; this text makes the table show words
      // in place of "CHF 0" until the user enters an amount.
      missing.Missing = loc.T("wizard.row.depreciation_missing");
      rows.push_back(std::move(missing));
    }
    rows.push_back(row(loc.T("wizard.row.capital_cost"), kCapitalRate * s.WizPurchasePrice / 12,
                       loc.Tf("wizard.row.capital_cost_tooltip", {{"Price", grouped(loc, s.WizPurchasePrice)}})));
    rows.push_back(std::move(maint));
    rows.push_back(std::move(tires));
    rows.push_back(wizardTaxInsuranceRow(loc, taxInsurance));
    rows.push_back(std::move(fuel));
    rows.push_back(std::move(vignette));
    rows.push_back(wizardParkingRow(loc, parking));
  }
  return rows;
}

// The price that yearly maintenance is a share of. The new price wins whatever the financing,
// since it is the first test; only without it does the financing type choose a substitute. If that
// is missing too, the result is 0 and so is the maintenance amount.
double maintenanceBase(const WizardEstimateSignals& s) {
  if (s.WizNewPrice > 0) return s.WizNewPrice;
  if (s.WizFinType == "credit") return s.WizCreditPrice;
  if (s.WizFinType == "leasing") return kLeasingBaseMonths * s.WizLeasingRate;
  return s.WizPurchasePrice;
}

// A browser that closed the dialog or left the page is an ordinary end of a stream and is not
// logged. The error goes no further, so the caller carries on after a failed patch.
void logPatchError(std::string_view message, const Result<void>& r) {
  if (!r && !live::isClientGone(r.error())) log::Error(message, {{"error", r.error()}});
}

// Splits the work with model::maintTierParts, which does the classification, while this function
// turns its parts into texts and rates. The year is a parameter so that the age here and the
// kilometres assumed in WizardEstimate rest on the same year.
WizardMaintTier maintTierAt(const i18n::Localizer& loc, int64_t modelYear, int64_t currentKm, double basePrice,
                            int currentYear) {
  int64_t age = ageOf(modelYear, currentYear);
  model::MaintTierParts p = model::maintTierParts(age, currentKm, basePrice);
  // The label names one cause of wear only, kilometres or age, whichever the model reports as
  // dominant.
  std::string driver = p.KmDominant ? loc.Tf("wizard.tier.wear_by_km", {{"Km", views::formatThousands(loc, currentKm)}})
                                    : loc.Tf("wizard.tier.wear_by_age", {{"Age", age}}, age);
  static constexpr std::string_view kTiers[][2] = {{"wizard.tier.budget", "wizard.tier.budget_desc"},
                                                   {"wizard.tier.midrange", "wizard.tier.midrange_desc"},
                                                   {"wizard.tier.upper_midrange", "wizard.tier.upper_midrange_desc"},
                                                   {"wizard.tier.luxury", "wizard.tier.luxury_desc"}};
  // Tiers 0 to 2 have their own entry; every other value, negative ones included, takes the last,
  // so the index cannot leave the table.
  const auto& keys = kTiers[p.Tier >= 0 && p.Tier <= 2 ? p.Tier : 3];
  WizardMaintTier t;
  t.Label = loc.Tf("wizard.tier.label", {{"Tier", loc.T(keys[0])}, {"WearDriver", driver}});
  t.Tooltip = loc.Tf("wizard.tier.tooltip", {{"TierDesc", loc.T(keys[1])},
                                             {"WearDriver", driver},
                                             {"WearFactor", fixed(p.Multiplier, 1)},
                                             {"SvcRate", fixed(p.PriceShare * 100, 1)},
                                             {"RepairRate", fixed(p.WearRate * 100, 1)},
                                             {"MaintRate", fixed((p.PriceShare + p.WearRate) * 100, 1)}});
  // The same sum as in the tooltip, but unrounded and as a fraction, ready to be multiplied by the
  // base price.
  t.Rate = p.PriceShare + p.WearRate;
  t.TireBase = p.BaseAmount;
  return t;
}

}  // namespace

// Takes the year from the clock. WizardEstimate calls maintTierAt directly instead, so that a
// currentYear set on the handlers applies there.
WizardMaintTier wizMaintTier(const i18n::Localizer& loc, int64_t modelYear, int64_t currentKm, double basePrice) {
  return maintTierAt(loc, modelYear, currentKm, basePrice, model::yearOf(model::now()));
}

// Only words the row: the amount is worked out by the caller and has to match the kmYear and
// tireBase given here, or the tooltip will explain a different figure.
WizardCostRow wizardTiresRow(const i18n::Localizer& loc, std::string_view tierLabel, double tireBase, double kmYear,
                             double amount) {
  std::string km = grouped(loc, kmYear);
  return row(loc.Tf("wizard.row.tires", {{"Km", km}}), amount,
             loc.Tf("wizard.row.tires_tooltip", {{"Tier", tierLabel}, {"TireBase", fixed(tireBase, 0)}, {"Km", km}}));
}

WizardCostRow wizardFuelRow(const i18n::Localizer& loc, double l100km, double kmYear, double price, double amount) {
  std::string l100 = fixed(l100km, 1);
  return row(loc.Tf("wizard.row.fuel", {{"L100km", l100}}), amount,
             loc.Tf("wizard.row.fuel_tooltip", {{"Km", grouped(loc, kmYear)}, {"L100km", l100}, {"Price", fixed(price, 2)}}));
}

WizardCostRow wizardVignetteRow(const i18n::Localizer& loc, double amount) {
  return row(loc.T("wizard.row.vignette"), amount, loc.T("wizard.row.vignette_tooltip"));
}

WizardCostRow wizardParkingRow(const i18n::Localizer& loc, double amount) {
  return row(loc.T("wizard.row.parking"), amount, loc.T("wizard.row.parking_tooltip"));
}

WizardCostRow wizardTaxInsuranceRow(const i18n::Localizer& loc, double amount) {
  return row(loc.T("wizard.row.tax_insurance"), amount, loc.T("wizard.row.tax_insurance_tooltip"));
}

WizardCostRow wizardChargingRow(const i18n::Localizer& loc) {
  return row(loc.T("wizard.row.charging_infra"), kChargingMonthly, loc.T("wizard.row.charging_infra_tooltip"));
}

// The new vehicle sits at index 0, with the profile's own behind it. Own vehicles are ordered by
// the adjusted cost but show the total cost per kilometre, so their bars need not grow steadily
// down the list.
std::vector<WizardComparison> WizardHandlers::buildWizardComparisons(std::string_view name, std::string_view profileID,
                                                                     double costPerKm) const {
  std::vector<WizardComparison> out;
  out.push_back({.Name = std::string(name), .IsNew = true, .IsWinner = false, .CostPerKm = costPerKm});
  std::shared_ptr<const std::vector<model::CarAnalysis>> cars;
  // listCars takes precedence: when it is set and fails, db is not tried. With neither set, the
  // list holds the new vehicle alone.
  if (listCars) {
    if (auto r = listCars(profileID)) cars = std::move(*r);
  } else if (db) {
    auto q = ledger::NewQueries(*db);
    auto r = q.readTx([&](ledger::Queries& tx) -> Result<void> {
      auto read = MOVANTRA_TRY(tx.ListCarsWithAnalysis(profileID));
      cars = std::make_shared<const std::vector<model::CarAnalysis>>(std::move(read));
      return {};
    });
    // The callback may have filled cars before the transaction itself failed, so the result is
    // dropped as a whole.
    if (!r) cars.reset();
  }
  // A failed read shows the new vehicle alone.
  if (cars) {
    // The vehicles with kilometres, cheapest first by the adjusted cost per
    // kilometre (the order RankCarsBy gives), without copying one.
    std::vector<const model::CarAnalysis*> ranked;
    for (const auto& a : *cars)
      if (a.KmDriven > 0) ranked.push_back(&a);
    std::sort(ranked.begin(), ranked.end(), [](const auto* x, const auto* y) { return x->AdjCostPerKm < y->AdjCostPerKm; });
    // The rows keep the rank order; the winner is the vehicle whose bar
    // is the shortest, so the highlight always matches what is shown.
    size_t winner = 0;
    for (size_t i = 0; i < ranked.size(); ++i) {
      const auto& a = *ranked[i];
      out.push_back({.Name = a.Car.DisplayName(), .IsNew = false, .IsWinner = false, .CostPerKm = a.TotalPerKm});
      // The strict comparison leaves a tie with the vehicle ranked first.
      if (a.TotalPerKm < ranked[winner]->TotalPerKm) winner = i;
    }
    // Shifted by one because out starts with the new vehicle, which is not in ranked. The new
    // vehicle therefore never gets the mark, even when it is the cheapest.
    if (!ranked.empty()) out[winner + 1].IsWinner = true;
  }
  double most = 0;
  for (const auto& c : out) most = std::max(most, c.CostPerKm);
  // Keeps the division below defined when no cost is above zero. Otherwise the dearest vehicle
  // fills the bar: costs of 0.60 and 0.45 give widths of 100 and 75, and a negative cost is
  // clamped to 0.
  if (most <= 0) most = 1;
  for (auto& c : out) c.BarWidthPct = std::clamp(c.CostPerKm / most * 100, 0.0, 100.0);
  return out;
}

// Signals are read before the event stream is opened, so unreadable ones can still be answered
// with a plain 400. After that, failures are only logged.
void WizardHandlers::WizardEstimate(http::Request& req, http::ResponseWriter& w) const {
  std::string profileID = profileOf ? profileOf(req) : std::string();
  if (profileID.empty()) profileID = "default";
  auto sig = readEstimateSignals(req);
  if (!sig) {
    log::Error("wizard estimate: failed to read signals", {{"error", sig.error()}});
    return http::plainText(w, 400, "bad signals");
  }
  const WizardEstimateSignals& s = *sig;
  const int year = currentYear ? currentYear() : model::yearOf(model::now());
  const double km = s.WizKmYear > 0 ? s.WizKmYear : kDefaultKmYear;
  int64_t currentKm = s.WizCurrentKm;
  // Without a reading the mileage is assumed from age and yearly distance: a 2020 vehicle in 2026
  // at 15000 km a year counts as 90000 km. Without a model year it stays as sent, as there is no
  // age to go by.
  if (currentKm < 1 && s.WizYear > 0)
    currentKm = static_cast<int64_t>(static_cast<double>(ageOf(s.WizYear, year)) * km);
  std::string name = s.WizMake + " " + s.WizModel;
  if (s.WizYear >= 1) name += fmt::format(" ({})", s.WizYear);
  auto loc = i18n::FromCtx(req);
  if (blank(name)) name = loc.T("wizard.default_car_name");

  web::SSE sse(w);
  if (s.WizOverride) {
    // The edited amounts exist only in the browser, so its yearly total is taken as sent;
    // recomputing the rows here would undo the edit.
    auto list = buildWizardComparisons(name, profileID, s.WizTotalYearly / km);
    auto sent = sse.patch_elements(web::render([&](web::Html& h) { WizardCompareSection(h, loc, list); }),
                                   {.selector = "#wiz-compare-section"});
    logPatchError("wizard compare: failed to patch", sent);
    return;
  }

  // Litres a year times price, spread over twelve months: 15000 km at 6 l/100 km and 1.80 gives
  // 900 l, 1620 a year, 135 a month.
  const double fuel = km / 100 * s.WizFuelL100km * s.WizFuelPrice / 12;
  const double taxInsurance = (s.WizTaxYear + s.WizInsuranceYear) / 12;
  const double base = maintenanceBase(s);
  WizardMaintTier tier = maintTierAt(loc, s.WizYear, currentKm, base, year);
  auto maint = row(loc.Tf("wizard.row.maintenance", {{"Tier", tier.Label}}), base * tier.Rate / 12, tier.Tooltip);
  // TireBase is the yearly cost at 15000 km and scales with distance: a base of 600 at 20000 km
  // gives 800 a year, 66.67 a month.
  auto tires = wizardTiresRow(loc, tier.Label, tier.TireBase, km, km * tier.TireBase / 15000 / 12);
  auto rows = financingRows(loc, s, std::move(maint), std::move(tires),
                            wizardFuelRow(loc, s.WizFuelL100km, km, s.WizFuelPrice, fuel), taxInsurance,
                            s.WizParkingMonth);
  // Added last, whatever the financing, so the numbering of the rows before it does not change.
  if (s.WizFuelType == "elektro") rows.push_back(wizardChargingRow(loc));

  double total = 0;
  nlohmann::ordered_json signals = nlohmann::ordered_json::object();
  // All ten signals are reset first: a switch from leasing to credit gives one row fewer, and the
  // old amount would otherwise stay in the browser's sum. An amount under "other" lives in
  // wiz_r_extra, which this patch does not touch.
  for (int i = 0; i < 10; ++i) signals[fmt::format("wiz_r{}", i)] = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].Idx = static_cast<int>(i);
    total += rows[i].Amount;
    // JSON has no form for infinity or NaN, so such an amount goes out as 0.
    signals[fmt::format("wiz_r{}", i)] = std::isfinite(rows[i].Amount) ? rows[i].Amount : 0.0;
  }
  // Clears the mark left by an earlier edit; with it still set, the next request would redraw only
  // the comparison. The signals go out before the table, so its cells find the new amounts when
  // they appear.
  signals["wiz_override"] = false;
  logPatchError("wizard estimate: failed to patch row signals", sse.patch_signals(signals.dump()));

  WizardResultData d;
  d.CarName = name;
  d.FinType = s.WizFinType;
  d.TotalMonthly = total;
  d.TotalYearly = 12 * total;
  d.CostPerKm = 12 * total / km;
  d.KmYear = km;
  // Uses the computed cost per kilometre, where the override path divides the browser's total by
  // the same km.
  d.Comparisons = buildWizardComparisons(name, profileID, d.CostPerKm);
  d.Rows = std::move(rows);
  auto sent = sse.patch_elements(web::render([&](web::Html& h) { WizardResultFragment(h, loc, d); }),
                                 {.selector = "#wiz-result-content"});
  logPatchError("wizard estimate: failed to patch result", sent);
}

}  // namespace movantra::features::estimator
