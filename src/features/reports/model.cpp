// The report model: every text of the maintenance report and the appraisal
// dossier, finished and localized, and the value curve both documents draw.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "features/reports/report.hpp"
#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "model/civil.hpp"
#include "model/value.hpp"

namespace movantra::features::reports {
namespace {

constexpr std::string_view kBrand = "MOVANTRA";
constexpr std::string_view kDash = "\u2013";
constexpr int kCurveSteps = 40;  // 41 points

// Floors to whole days without a time zone shift. Flooring also holds before 1970, where plain
// truncation would land on the following day.
std::string reportDate(const i18n::Formatter& f, model::Time t) {
  return f.Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
}

// A car stored without a currency is reported in francs; the amounts themselves are not converted.
std::string currencyOf(const model::Car& car) { return car.Currency.empty() ? "CHF" : car.Currency; }

// At most max code points; a longer text keeps max − 1 and gets "…".
std::string clipText(const std::string& s, size_t max) {
  // Works on bytes but counts code points by skipping UTF-8 continuation bytes, so a cut never
  // splits a character. max must be at least 1. With max 4, "Ölfass" reaches its fourth character
  // at byte 4, which becomes the cut, and the result is "Ölf…".
  size_t count = 0, cut = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (count == max - 1) cut = i;
    ++count;
  }
  // The cut is also set for a text of exactly max code points, but such a text fits and is
  // returned whole.
  if (count <= max) return s;
  return s.substr(0, cut) + "\u2026";
}

// "CHF 1'234  ·  0.45 CHF/km"
std::string costValue(const i18n::Formatter& f, const std::string& cur, double amount, double perKm) {
  return cur + " " + f.CHF(amount, 0) + "  \u00b7  " + f.Float(perKm, 2) + " " + cur + "/km";
}

// Takes a fraction and prints the sign in either direction: 0.05 gives "+5%", -0.08 gives "-8%"
// and zero gives "+0%".
std::string percent(double fraction) { return fmt::format("{:+.0f}%", fraction * 100); }

}  // namespace

// Joins make and model and trims the ends, so a missing half leaves no stray space. The car's own
// name steps in only when both are blank. Make "A" without a model and with the year 1984 gives "A
// · 1984".
std::string reportCarName(const model::Car& car) {
  std::string name = car.Make + " " + car.Model;
  auto first = name.find_first_not_of(" \t\r\n\f\v");
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(" \t\r\n\f\v") - first + 1);
  if (name.empty()) name = car.Name;
  if (car.ModelYear > 0) name += " \u00b7 " + std::to_string(car.ModelYear);
  return name;
}

// Distance and years held, each left out when there is nothing to show: 12 km over 0.05 years
// gives only the distance. With neither, the result is empty and the caller adds no separator.
std::string reportHeldNote(std::string_view locale, const model::CarAnalysis& a) {
  i18n::Formatter f(locale);
  std::vector<std::string> parts;
  if (a.KmDriven > 0) parts.push_back(f.Int(a.KmDriven) + " km");
  if (a.YearsHeld >= 0.1) parts.push_back(f.Float(a.YearsHeld, 1) + " a");
  return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

// Explains how the residual value came about. A manual estimate returns at once, because the
// adjustments listed below belong to a calculated one. If none was applied the text is empty and
// the renderer skips its line.
std::string reportResidualHedge(const std::function<std::string(std::string_view)>& T,
                                const model::SellPriceEstimate& e) {
  if (e.IsManual) return T("report.hedge.manual");
  std::vector<std::string> parts;
  if (e.MileageApplied) parts.push_back(T("report.hedge.mileage") + " " + percent(e.MileageAdjPct));
  if (e.SohApplied) parts.push_back(T("report.hedge.battery") + " " + percent(e.SohAdjPct));
  if (e.ImpairmentApplied) parts.push_back(T("report.hedge.impairment") + " " + percent(e.ImpairmentPct));
  return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

// An absent audit and one with no entries read the same. The last argument of the localized text
// is the number that picks its plural form: the entries for a complete booklet, the gaps for a
// partial one.
std::string reportProvenance(const i18n::Localizer& loc, const std::optional<model::BookletAudit>& audit) {
  if (!audit || audit->Count == 0) return loc.T("report.provenance_none");
  i18n::Formatter f(loc.locale());
  std::string span = reportDate(f, audit->FirstDate) + std::string(kDash) + reportDate(f, audit->LastDate);
  auto gaps = static_cast<int64_t>(audit->Gaps.size());
  i18n::Data data{{"Count", audit->Count}, {"Span", span}, {"Gaps", gaps}};
  if (audit->Complete) return loc.Tf("report.provenance_complete", data, audit->Count);
  return loc.Tf("report.provenance_partial", data, gaps);
}

// Picks the first usable date: first registration, then purchase, then 1 January of the model
// year. A zero time counts as unset even when the optional holds one, and a zero result tells the
// caller that there is no start.
model::Time reportCurveStart(const model::CarAnalysis& a) {
  if (a.Car.FirstRegistration && *a.Car.FirstRegistration != model::Time{}) return *a.Car.FirstRegistration;
  if (a.BuyEntry && a.BuyEntry->Date != model::Time{}) return a.BuyEntry->Date;
  if (a.Car.ModelYear > 0) return model::dateOf(int(a.Car.ModelYear), 1, 1);
  return {};
}

// Samples the car's value at 41 evenly spaced times from the start to now and scales both axes to
// fractions, so the renderer needs no dates or amounts. Without a start, with a start not before
// now, or without a positive value there is no curve.
std::optional<ReportCurve> buildReportCurve(const i18n::Localizer& loc, const model::CarAnalysis& a, model::Time now) {
  const model::Time start = reportCurveStart(a);
  if (start == model::Time{} || start >= now) return std::nullopt;
  const auto span = now - start;
  std::vector<model::Time> at;
  std::vector<double> values;
  double max = 0;
  for (int i = 0; i <= kCurveSteps; ++i) {
    // The offset in floating point, cut to the clock's whole units.
    auto offset = std::chrono::duration_cast<model::Time::duration>(std::chrono::duration<double, std::micro>(
        double(span.count()) * double(i) / double(kCurveSteps)));
    model::Time t = start + offset;
    // Finds the latest valuation dated at or before this point by reading the whole list. Its
    // value holds until the next valuation, so the curve moves in steps there.
    const model::Valuation* best = nullptr;
    for (const auto& v : a.Valuations)
      if (v.Date <= t && (!best || v.Date > best->Date)) best = &v;
    double value;
    if (best) {
      value = best->Value;
    } else {
      // Before the first valuation the depreciation model supplies the value, capped at a known
      // purchase price: a modelled 24000 for a car bought at 20000 counts as 20000. If the model
      // gives nothing positive, the sell estimate is used.
      value = model::DegressiveResidualAt(a.Car, t, a.DepreciationParams);
      if (value > 0 && a.BuyPrice > 0) value = std::min(value, a.BuyPrice);
      if (value <= 0) value = a.SellEstimate.Value;
    }
    // Today's point is the owner's own estimate when they gave one, the
    // figure the dossier prints as the residual value.
    if (i == kCurveSteps && !a.IsSold && a.SellEstimate.HasValue && a.SellEstimate.IsManual &&
        a.SellEstimate.Value > 0)
      value = a.SellEstimate.Value;
    at.push_back(t);
    values.push_back(value);
    max = std::max(max, value);
  }
  // Without a positive value there is nothing to draw, and the scaling below would divide by zero.
  if (!(max > 0)) return std::nullopt;
  i18n::Formatter f(loc.locale());
  ReportCurve c;
  c.Title = loc.T("report.value_curve");
  c.StartLabel = fmt::format("{:04}", model::yearOf(start));
  c.EndLabel = fmt::format("{:04}", model::yearOf(now));
  // Uses the last sample before scaling, so the printed amount belongs to the marked end point.
  c.CurrentLabel = currencyOf(a.Car) + " " + f.CHF(values.back(), 0);
  // Points run from 0 to 1 across the time span and are measured against the highest value: 15000
  // with a maximum of 20000 lies at 0.75.
  const double spanCount = double(span.count());
  for (size_t i = 0; i < values.size(); ++i)
    c.Points.push_back({double((at[i] - start).count()) / spanCount, values[i] / max});
  c.CurrentX = c.Points.back().X;
  c.CurrentY = c.Points.back().Y;
  return c;
}

// Builds the part common to both reports; the appraisal starts from this model and adds to it. The
// photo and the type-approval pages are left unset here for the caller to fill.
ReportModel buildMaintenanceReport(const i18n::Localizer& loc, const model::CarAnalysis& a, model::Time now) {
  const std::string locale = loc.locale();
  const i18n::Formatter f(locale);
  const std::string cur = currencyOf(a.Car);
  const std::string generated = loc.T("report.generated") + " " + reportDate(f, now);
  const model::Car& car = a.Car;

  ReportModel m;
  m.Brand = std::string(kBrand);
  m.Title = loc.T("report.maintenance.title");
  m.CarName = reportCarName(car);
  m.Generated = generated;
  m.DataLabel = loc.T("report.stammdaten");
  m.CostLabel = loc.T("report.cost_dna");
  m.PerKmUnit = cur + "/km";
  m.ServiceLabel = loc.T("report.service_history");
  m.NoServices = loc.T("report.no_services");
  m.Footer = std::string(kBrand) + " \u00b7 " + generated;

  // Empty values are dropped with their label, so a missing field leaves no bare caption. The
  // calls below fix the printed order.
  auto row = [&](std::string_view key, std::string value) {
    if (!value.empty()) m.Data.push_back({loc.T(key), std::move(value)});
  };
  row("report.vin", car.VIN.value_or(""));
  row("report.plate", car.LicensePlate.value_or(""));
  row("report.first_registration", car.FirstRegistration ? reportDate(f, *car.FirstRegistration) : "");
  // An odometer reading of zero is still shown, because only an absent one is left out. Power is
  // treated differently: zero counts as unknown.
  row("report.current_km", car.CurrentKm ? f.Int(*car.CurrentKm) + " km" : "");
  row("report.drivetrain", i18n::DrivetrainLabel(loc, car.Drivetrain));
  row("report.power", car.PowerKw > 0 ? f.Float(car.PowerKw, 0) + " kW" : "");

  // The rows are the segments of the car page's cost bar in CHF as recorded;
  // the total is their sum, so the rows add up to it.
  const model::CostSplit split = model::SplitCosts(a);
  const double total = split.Total();
  // The bare number, since the renderer sets it in large type and places the unit beside it
  // separately.
  m.PerKm = f.Float(split.PerKm(total), 2);
  m.TotalLine = cur + " " + f.CHF(total, 0);
  if (std::string held = reportHeldNote(locale, a); !held.empty()) m.TotalLine += " \u00b7 " + held;

  // The order of this table is the order of the printed rows.
  const struct {
    std::string_view key;
    double amount;
  } rows[] = {
      {"report.depreciation", split.Depreciation}, {"report.upkeep", split.Upkeep},
      {"report.invest", split.Invest},             {"report.fixed", split.Fixed},
      {"report.energy", split.Energy},
  };
  // Amounts that round to less than one unit get no row: 0.4 is dropped, 0.5 stays. The total
  // still includes them, so it can exceed the visible rows slightly.
  for (const auto& r : rows)
    if (std::round(r.amount) >= 1)
      m.Costs.push_back({loc.T(r.key), costValue(f, cur, r.amount, split.PerKm(r.amount))});
  m.TotalLabel = loc.T("report.total_all_in");
  m.TotalValue = costValue(f, cur, total, split.PerKm(total));
  // A gain in value is shown under the total, which it is not taken off.
  if (std::round(split.Appreciation) >= 1)
    m.Appreciation = ReportKV{loc.T("report.appreciation"), cur + " +" + f.CHF(split.Appreciation, 0)};

  m.Curve = buildReportCurve(loc, a, now);

  m.ServiceHeader = {loc.T("report.svc.date"), loc.T("report.svc.km"), loc.T("report.svc.type"),
                     loc.T("report.svc.vendor")};
  for (const auto& v : a.ServiceVisits) {
    // Falls back from the visit's title to its service type and then to a dash, so the column is
    // not blank. The texts are clipped because the renderer moves down by a fixed step for each
    // row, whatever their length.
    std::string type = !v.Title.empty() ? v.Title : !v.ServiceType.empty() ? v.ServiceType : std::string(kDash);
    m.Services.push_back({reportDate(f, v.Date), v.HasKm ? f.Int(v.Km) : "", clipText(type, 38),
                          clipText(v.Vendor, 24)});
  }
  return m;
}

// Takes the whole maintenance model, replaces its title and attaches the appraisal data. The
// renderer draws the appraisal section because that optional is set, so it has to stay empty for a
// maintenance report.
ReportModel buildAppraisalDossier(const i18n::Localizer& loc, const model::CarAnalysis& a, model::Time now) {
  ReportModel m = buildMaintenanceReport(loc, a, now);
  m.Title = loc.T("report.appraisal.title");
  const i18n::Formatter f(loc.locale());
  const std::string cur = currencyOf(a.Car);

  AppraisalData d;
  d.SectionLabel = loc.T("report.value_provenance");
  d.ResidualLabel = loc.T("report.residual");
  d.ValLabel = loc.T("report.valuations");
  d.ValEmpty = loc.T("report.no_valuations");
  d.ImpLabel = loc.T("report.impairments");
  d.ImpEmpty = loc.T("report.no_impairments");
  d.ProvLabel = loc.T("report.provenance");
  d.Disclaimer = loc.T("report.disclaimer");
  d.Provenance = reportProvenance(loc, a.BookletAudit);

  // Without an estimate the residual shows a dash, not a zero that would read as a worthless car,
  // and the explanation stays empty.
  if (a.SellEstimate.HasValue) {
    d.Residual = cur + " " + f.CHF(a.SellEstimate.Value, 0);
    d.ResidualHedge = reportResidualHedge([&](std::string_view k) { return loc.T(k); }, a.SellEstimate);
  } else {
    d.Residual = std::string(kDash);
  }

  // Stored by date, then creation time: the reverse puts the newest first.
  for (auto it = a.Valuations.rbegin(); it != a.Valuations.rend(); ++it) {
    std::string value = cur + " " + f.CHF(it->Value, 0);
    // The separator comes with the label, so an unlabelled source leaves only the amount.
    if (std::string source = i18n::ValuationSourceLabel(loc, it->Source); !source.empty())
      value += " \u00b7 " + source;
    d.Valuations.push_back({reportDate(f, it->Date), std::move(value)});
  }
  // Also walked from the back. Kind, severity and repair state form one text; the severity is left
  // out together with its separator when it has no label, while the repair state is always given.
  for (auto it = a.ValueImpairments.rbegin(); it != a.ValueImpairments.rend(); ++it) {
    std::string value = i18n::ImpairmentKindLabel(loc, it->Kind);
    if (std::string severity = i18n::ImpairmentSeverityLabel(loc, it->Severity); !severity.empty())
      value += " \u00b7 " + severity;
    value += " \u00b7 " + loc.T(it->Repaired ? "report.repaired" : "report.unrepaired");
    d.Impairments.push_back({reportDate(f, it->OccurredOn), std::move(value)});
  }
  m.Appraisal = std::move(d);
  return m;
}

}  // namespace movantra::features::reports
