// Inspection (MFK) and exhaust-test due dates from the vehicle row.
#include <chrono>

#include "i18n/format.hpp"
#include "reminders/common.hpp"
#include "reminders/reminders.hpp"

namespace movantra::reminders {

using model::Car;

namespace detail {

namespace {
std::chrono::year_month_day ymd(model::Time t) {
  auto c = model::civilOf(t);
  return std::chrono::year_month_day{std::chrono::year(c.year), std::chrono::month(static_cast<unsigned>(c.month)),
                                     std::chrono::day(static_cast<unsigned>(c.day))};
}
}  // namespace

std::string formatDay(const http::Request& ctx, model::Time t) { return i18n::FormatterFromCtx(ctx).Date(ymd(t)); }
std::string formatMonth(const http::Request& ctx, model::Time t) {
  return i18n::FormatterFromCtx(ctx).MonthYear(ymd(t));
}

}  // namespace detail

namespace {

constexpr int64_t kBadgeSoonDays = 90;
constexpr int kMaxCycleSteps = 5000;

// The model year, else the year of the first registration, else 0.
int64_t referenceYear(const Car& car) {
  if (car.ModelYear > 0) return car.ModelYear;
  if (car.FirstRegistration) return model::yearOf(*car.FirstRegistration);
  return 0;
}

// Tells a recorded inspection date from a mere estimate: a due date derived from the model year
// leaves all three fields empty.
bool anyMFKDate(const Car& car) { return car.MFKLastDate || car.MFKNextDue || car.MFKConvocationDate; }

struct BadgeState {
  std::string key;
  std::string cls;
  model::Time due{};
  int64_t days = 0;
};

// Only a convocation or a stored next due date can become overdue. A date computed from the last
// inspection that has passed gives "mfk.awaiting", so the same day ten days ago reads differently
// depending on where it came from.
std::optional<BadgeState> badgeState(const Car& car, model::Time now) {
  auto due = mfkEffectiveDue(car);
  if (!due) return std::nullopt;
  int64_t days = daysLeft(*due, now);
  BadgeState b{.due = *due, .days = days};
  // Used only where days is not negative; day 90 still counts as soon.
  auto byDays = [&] { return days <= kBadgeSoonDays ? "car-status-mfk-soon" : "car-status-mfk-ok"; };
  if (car.MFKConvocationDate) {
    if (days < 0) b = {"mfk.convocation_overdue", "car-status-mfk-overdue", *due, days};
    else b = {"mfk.convocation_due", byDays(), *due, days};
  } else if (car.MFKNextDue && days < 0) {
    b = {"mfk.overdue", "car-status-mfk-overdue", *due, days};
  } else if (days < 0) {
    b = {"mfk.awaiting", "car-status-mfk-awaiting", *due, days};
  } else if (days <= kBadgeSoonDays) {
    b = {"mfk.due_soon", "car-status-mfk-soon", *due, days};
  } else {
    b = {"mfk.ok_until", "car-status-mfk-ok", *due, days};
  }
  return b;
}

}  // namespace

int64_t daysLeft(Time due, Time now) { return model::calendarDaysUntil(due, now); }

// The truck test comes first, so a historical truck is still inspected yearly. Otherwise the age
// at the last inspection decides: model year 2018 inspected in 2021 gives 3 years, inspected in
// 2025 the difference is 7 and gives 2. An unset model year of 0 makes the difference huge and
// also gives 2.
Time mfkComputeNextDue(Time last, const Car& car) {
  int years = 2;
  if (car.VehicleGroup == "truck") years = 1;
  else if (car.IsHistorical) years = 6;
  else if (model::yearOf(last) - car.ModelYear < 7) years = 3;
  return model::addDateOverflow(last, years, 0, 0);
}

// The most definite source wins: convocation, stored due date, last inspection plus interval, then
// an estimate. Model year 2020 alone gives 1 January 2025, or 1 January 2021 for a truck.
std::optional<Time> mfkEffectiveDue(const Car& car) {
  if (car.MFKConvocationDate) return *car.MFKConvocationDate;
  if (car.MFKNextDue) return *car.MFKNextDue;
  if (car.MFKLastDate) return mfkComputeNextDue(*car.MFKLastDate, car);
  if (car.ModelYear > 0) {
    int64_t year = car.ModelYear + (car.VehicleGroup == "truck" ? 1 : 5);
    return model::dateOf(static_cast<int>(year), 1, 1);
  }
  return std::nullopt;
}

std::optional<Time> mfkStatDue(bool sold, const Car& car, Time now) {
  if (sold) return std::nullopt;
  auto due = mfkEffectiveDue(car);
  if (!due) return std::nullopt;
  // An estimate from the model year that already lies in the past says nothing about the real
  // inspection, so it is left out.
  if (!anyMFKDate(car) && *due < now) return std::nullopt;
  return due;
}

bool MFKBadgeVisible(const Car& car) { return anyMFKDate(car); }

std::string MFKBadgeLabel(const http::Request& ctx, const Car& car, Time now) {
  auto b = badgeState(car, now);
  if (!b) return {};
  std::string date = detail::formatDay(ctx, b->due);
  if (b->key == "mfk.convocation_due")
    return i18n::Tf(ctx, b->key, {{"Date", date}, {"Days", i18n::FormatterFromCtx(ctx).Int(b->days)}}, b->days);
  return i18n::Tf(ctx, b->key, {{"Date", date}});
}

std::string MFKBadgeClass(const Car& car, Time now) {
  auto b = badgeState(car, now);
  return b ? b->cls : "car-status-mfk-ok";
}

Time endOfMonth(Time t) {
  auto c = model::civilOf(t);
  // Going through the first of the month keeps the month step from overflowing: 14.02.2024 becomes
  // 01.02., then 01.03., and one day less is 29.02.2024.
  return model::addDays(model::addDateOverflow(model::dateOf(c.year, c.month, 1), 0, 1, 0), -1);
}

int abgasIntervalMonths(const Car& car) {
  int64_t year = referenceYear(car);
  // An unknown year is 0 and falls to the 24 months, as does every other drivetrain.
  return car.Drivetrain == "benzin" && year >= 1 && year <= 1986 ? 12 : 24;
}

Time abgasComputeNextDue(Time last, const Car& car) {
  return endOfMonth(model::addDateOverflow(last, 0, abgasIntervalMonths(car), 0));
}

bool abgasReminderApplies(const Car& car) {
  // The exclusions come before the recorded dates, so an exempt car gets no reminder even when it
  // has a last test date.
  if (car.Drivetrain == "elektro" || car.Drivetrain == "wasserstoff") return false;
  if (car.AbgasExempt) return false;
  if (car.AbgasLastDate || car.AbgasNextDue) return true;
  int64_t year = referenceYear(car);
  return year >= 1 && year <= 1998;
}

std::optional<Time> abgasEffectiveDue(const Car& car, Time now) {
  // A stored date is returned as it stands; only computed dates move to the end of their month.
  if (car.AbgasNextDue) return *car.AbgasNextDue;
  if (car.AbgasLastDate) return abgasComputeNextDue(*car.AbgasLastDate, car);
  int64_t year = referenceYear(car);
  if (year >= 1 && year <= 1998) {
    Time start = car.FirstRegistration ? *car.FirstRegistration : model::dateOf(static_cast<int>(year), 1, 1);
    // A first registration on 10.05.1990 with 24 months, seen on 01.06.2024, passes 10.05.2024 and
    // stops at 10.05.2026, which becomes 31.05.2026.
    return endOfMonth(abgasNextCycleAfter(start, now, car));
  }
  return std::nullopt;
}

// Returns the first cycle date that is not before now; a start at or after now comes back
// unchanged. The step limit bounds the loop for very old starts.
Time abgasNextCycleAfter(Time start, Time now, const Car& car) {
  int months = abgasIntervalMonths(car);
  Time d = start;
  for (int i = 0; i < kMaxCycleSteps && d < now; ++i) d = model::addDateOverflow(d, 0, months, 0);
  return d;
}

}  // namespace movantra::reminders
