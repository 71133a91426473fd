/*
 * Walks a car's odometer from one fill to the next, building dated, priced log entries and
 * dropping some, as a less diligent owner would. Each quantity drawn sets the km step to the next
 * fill, and that km sets the date, price drift and chance of being logged. Draws come from one
 * shared stream, so their order is part of the result.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "seed/journal.hpp"

namespace movantra::seed {

namespace {
constexpr int kMaxFillPasses = 20'000;
}

std::vector<SeedEntry> genEnergyFills(Stream& rng, const Window& w, std::int64_t startKm, std::int64_t endKm,
                                      const CarSpec& car, const EnergySeries& series) {
  std::vector<SeedEntry> kept;
  if (startKm >= endKm || series.diligence <= 0) return kept;
  auto days = static_cast<std::int64_t>(model::hoursBetween(w.start, w.end) / 24);
  // The clamp to 1..days - 1 below needs at least two days, or its bounds would cross.
  if (days < 2) return kept;

  bool electric = series.unit == "kWh";
  std::string category = electric ? "electricity" : "fuel";
  std::string description = electric ? "Laden (zuhause)" : "Tanken";
  double c = electric ? car.consumptionKwh100km : car.fuelConsumptionL100km;
  if (c <= 0) return kept;

  double share = 1;
  if (car.energy.size() > 1) {
    double s = electric ? car.electricShare : 1 - car.electricShare;
    // With 12 kWh at 16 kWh/100 km and a share of 0.6, 75 electric km become a 125 km odometer
    // step. The 0.05 floor keeps that division bounded.
    share = std::min(std::max(s, 0.05), 1.0);
  }

  std::int64_t kmFade1 = 25000 + static_cast<std::int64_t>(rng.IntN(10001));
  std::int64_t dayFade1 = 500 + static_cast<std::int64_t>(rng.IntN(251));
  std::int64_t kmFade2 = kmFade1 + 25000 + static_cast<std::int64_t>(rng.IntN(5001));
  std::int64_t dayFade2 = dayFade1 + 550 + static_cast<std::int64_t>(rng.IntN(251));

  std::int64_t span = endKm - startKm;
  // Without revival the threshold is span + 1, which d cannot reach because km stays below endKm.
  std::int64_t revivalAt = series.revival ? span * 82 / 100 : span + 1;

  std::optional<SeedEntry> first;
  std::int64_t km = startKm;
  for (int pass = 0; pass < kMaxFillPasses; ++pass) {
    double u1 = rng.Float64();
    double q = roundHalfAway((series.qtyMin + (series.qtyMax - series.qtyMin) * u1) * 10) / 10;
    double range = roundHalfAway(q / c * 100);
    auto step = static_cast<std::int64_t>(roundHalfAway(range / share));
    km += std::max<std::int64_t>(step, 1);
    if (km >= endKm) break;

    double p = static_cast<double>(km - startKm) / static_cast<double>(span);
    // The day the odometer reaches the fill's km; without one, the share of
    // the km range taken as a share of the days.
    auto reached = w.odometer.empty()
                       ? static_cast<std::int64_t>(p * static_cast<double>(days))
                       : std::chrono::floor<std::chrono::days>(w.odometer.dayReaching(km) - w.start).count();
    auto dayOffset = std::clamp<std::int64_t>(reached, 1, days - 1);
    Time date = model::addDays(w.start, dayOffset);
    std::string dateText;
    if (car.vehicleGroup == "moto") {
      date = ridingSeasonDate(date);
      // The shift into the riding season can overshoot the window, so the date is pulled back to
      // its end.
      if (date > w.end) {
        date = w.end;
        dateText = w.endIsNow ? localDate(date) : model::formatDate(date);
      }
    }
    if (dateText.empty()) dateText = model::formatDate(date);
    // The month the date text names, for the seasonal factor.
    int month = std::stoi(dateText.substr(5, 2));
    double f = 1 + 0.06 * std::cos(2 * std::numbers::pi * (month - 1) / 12);

    double u2 = rng.Float64();
    // The factor f is 1.06 in January and 0.94 in July, so winter fills cover less: 50 L at 9
    // L/100 km gives 524 km in January when u2 is 0.5.
    auto distance = static_cast<std::int64_t>(roundHalfAway(q / (f * (1 + 0.16 * (u2 - 0.5)) * c) * 100));
    distance = std::max<std::int64_t>(distance, 1);
    double u3 = rng.Float64();
    double amount =
        roundHalfAway((0.9 + 0.2 * p) * series.pricePerUnit * (1 + 0.06 * (u3 - 0.5)) * q * 100) / 100;

    SeedEntry e;
    e.date = dateText;
    e.description = description;
    e.category = category;
    e.amount = amount;
    e.km = km;
    e.quantity = q;
    e.unit = series.unit;
    e.distance = distance;

    double r = series.diligence;
    std::int64_t d = km - startKm;
    if (series.steady) {
      // A fill the owner logs like every other.
    } else if (d < revivalAt) {
      int kmPhase = d <= kmFade1 ? 0 : d <= kmFade2 ? 1 : 2;
      int dayPhase = dayOffset <= dayFade1 ? 0 : dayOffset <= dayFade2 ? 1 : 2;
      // Whichever fades first, km or days, decides: 0.9 drops to 0.27, then 0.099.
      int phase = std::max(kmPhase, dayPhase);
      if (phase == 1) r *= 0.3;
      if (phase == 2) r *= 0.11;
    } else {
      r *= 0.85;
    }
    // Drawn even for steady series, so logging habits never shift later draws.
    double u4 = rng.Float64();
    if (!first) first = e;
    if (u4 < r) kept.push_back(std::move(e));
  }
  // If every fill was dropped, the first one still stands.
  if (kept.empty() && first) kept.push_back(std::move(*first));
  return kept;
}

}  // namespace movantra::seed
