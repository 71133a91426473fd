#pragma once
// Due dates of a vehicle and the reminder list of a profile.
//
//   auto now = model::now();                        // read once per list
//   auto list = reminders::BuildReminders(req, vehicles, documents, now, documents::kDocumentsTab);
//   if (reminders::MFKBadgeVisible(car)) ... MFKBadgeLabel(req, car, now) / MFKBadgeClass(car, now)
//
// Everything here is a pure function over loaded records: nothing reads the
// database or the clock. The request stands for the context of the call: its
// localizer gives the texts and its values carry the reminder preferences
// (WithReminderHorizon, WithDisabledReminderKinds). A digest or a chart
// without a page request makes a bare http::Request and sets the same values.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/analysis.hpp"
#include "model/car.hpp"
#include "model/civil.hpp"
#include "model/records.hpp"

namespace movantra::http {
class Request;
}

namespace movantra::reminders {

using model::Time;

// Days left until due: the due date less today's date in Switzerland, in
// calendar days (0 on the day, negative once past).
int64_t daysLeft(Time due, Time now);

// ---- inspection (MFK) and exhaust test

// The next inspection after a passed one: + 1 year for a truck, 6 for a
// historical vehicle, 3 while the vehicle is younger than 7 years at that
// inspection, else 2.
Time mfkComputeNextDue(Time lastInspection, const model::Car& car);
// The inspection date that counts: convocation, stated next due, computed
// from the last inspection, first inspection by model year, or none.
std::optional<Time> mfkEffectiveDue(const model::Car& car);
// The "next inspection" tile: none when sold, when there is no date, or when
// only the model year gives a date that has passed.
std::optional<Time> mfkStatDue(bool sold, const model::Car& car, Time now);
// At least one stored inspection date.
bool MFKBadgeVisible(const model::Car& car);
// The localised badge text; empty without a due date.
std::string MFKBadgeLabel(const http::Request& ctx, const model::Car& car, Time now);
// "car-status-mfk-overdue", "-awaiting", "-soon" (90 days) or "-ok".
std::string MFKBadgeClass(const model::Car& car, Time now);

// The last day of t's month at 00:00 UTC.
Time endOfMonth(Time t);
// 12 for a petrol vehicle of 1986 or earlier, else 24.
int abgasIntervalMonths(const model::Car& car);
// End of the month of the last test plus the interval.
Time abgasComputeNextDue(Time lastTest, const model::Car& car);
// Whether the vehicle takes part in exhaust tests.
bool abgasReminderApplies(const model::Car& car);
// The exhaust-test date that counts (callers check abgasReminderApplies first).
std::optional<Time> abgasEffectiveDue(const model::Car& car, Time now);
// The first date start + k intervals that is not before now (at most 5000 steps).
Time abgasNextCycleAfter(Time start, Time now, const model::Car& car);

// ---- service intervals

// One service interval as it applies: a stored one, or a default of the
// vehicle's drivetrain and group (empty id, no last or next figures).
struct EffInterval {
  std::string id;
  std::string item;
  int64_t everyKm = 0;      // 0: none
  int64_t everyMonths = 0;  // 0: none
  std::optional<int64_t> lastKm;
  std::optional<Time> lastDate;
  std::optional<int64_t> nextDueKm;
  std::optional<Time> nextDueDate;

  bool hasStatedDue() const { return nextDueKm.has_value() || nextDueDate.has_value(); }
};

// The stored intervals in stored order, else the defaults; never mixed.
std::vector<EffInterval> effectiveIntervals(const model::CarAnalysis& a);

struct LastDone {
  int64_t km = 0;
  bool kmKnown = false;
  Time date{};
  bool dateKnown = false;
};
// The last completion of the interval's item: stated figures, the journal
// (tagged entries first, then descriptions by keyword) and, for tyres, the
// km of the mounted set.
LastDone intervalLastDone(const model::CarAnalysis& a, const EffInterval& iv);

// The driving-style factor 0.7 (city) to 1.3 (highway) that scales km lengths.
double drivingStyleFactor(double style);
// KmDriven / DaysHeld, 0 when no day was held.
double dailyDistance(const model::CarAnalysis& a);

struct ServiceHorizon {
  int64_t days = 0;    // the earlier of the km and the date side
  std::string detail;  // "estimated: in 3'000 km or in 28 days"
};
// The horizon of one interval, or none when it has neither a km nor a date side.
std::optional<ServiceHorizon> serviceHorizonFor(const http::Request& ctx, std::string_view item, int64_t scaledKm,
                                                int64_t months, int64_t lastKm, bool lastKmKnown, bool lastDateKnown,
                                                double dailyKm, const EffInterval& iv, Time lastDate, int64_t currentKm,
                                                Time now);

// ---- the reminder list

struct Reminder {
  std::string CarID;    // empty for a document of no or several vehicles
  std::string CarName;
  std::string Kind;     // "mfk", "abgas", "service", "payment", "document"
  std::string Icon;
  std::string Label;
  std::string Detail;
  int64_t DueInDays = 0;  // negative when overdue
  std::string Status;     // "overdue", "soon", "ok", "awaiting"
  std::string LinkURL;
};

// Every due item of the vehicles (sold ones skipped) and documents, soonest
// first, awaiting inspections last, disabled kinds left out. A document of
// one vehicle links to the tab documentsTab of the vehicle's page (the car
// page's documents tab); one of several vehicles to "/dokumente".
std::vector<Reminder> BuildReminders(const http::Request& ctx, std::span<const model::CarAnalysis> vehicles,
                                     std::span<const model::UserDocument> documents, Time now,
                                     std::string_view documentsTab);

// "overdue" below 0 days, "soon" up to the horizon (30 days unless the
// context carries one), else "ok".
std::string reminderStatus(const http::Request& ctx, int64_t days);
// Overdue, soon, and an inspection awaiting its convocation need the
// owner's attention: they count as open.
bool isOpenReminder(const Reminder& r);
std::string reminderStatusClass(std::string_view status);
std::string reminderStatusLabel(const http::Request& ctx, std::string_view status);
// "due 03.04.2026 · 12 days" / "overdue since ... (3 days)".
std::string formatDueDate(const http::Request& ctx, Time due, int64_t days);

// Kinds switched off by the profile: kind to true.
using DisabledKinds = std::map<std::string, bool, std::less<>>;
// Stores the horizon in the request when days > 0.
void WithReminderHorizon(http::Request& ctx, int64_t days);
// Stores the set in the request when it is not empty.
void WithDisabledReminderKinds(http::Request& ctx, DisabledKinds kinds);
// "mfk", "service", "payment", "document" from "remind_mfk", ... read with
// the default "true": disabled exactly when the value is "false".
using SettingGetter = std::function<std::string(std::string_view key, std::string_view def)>;
DisabledKinds DisabledReminderKinds(const SettingGetter& get);

}  // namespace movantra::reminders
