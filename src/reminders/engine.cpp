// The reminder list: every due item of a profile's vehicles and documents,
// with the preferences the request carries.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "http/http.hpp"
#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "reminders/common.hpp"
#include "reminders/scan.hpp"

namespace movantra::reminders {

namespace {

// Preferences travel with the request under these keys. A missing value means the default horizon
// and no disabled kinds.
const http::ContextKey<int64_t> horizonKey{"reminder-horizon"};
const http::ContextKey<DisabledKinds> disabledKindsKey{"reminder-disabled-kinds"};

constexpr int64_t kDefaultHorizonDays = 30;
// A tyre set falls due 72 months after its age date and is listed from 365 days before that.
constexpr int64_t kTyreAgeMonths = 72;
constexpr int64_t kTyreAgeWindowDays = 365;
constexpr int kMaxPaymentSteps = 5000;

using model::CarAnalysis;

std::string carLink(const std::string& id) { return "/fahrzeug/" + id; }

// The charge's period times k from start; a day past the end of a month
// is clamped to its last day, so a charge of the 31st stays at month ends.
Time addPeriods(Time start, std::string_view period, int k) {
  if (period == "week") return model::addDays(start, int64_t(7) * k);
  if (period == "month") return model::addMonths(start, k);
  if (period == "quarter") return model::addMonths(start, 3 * k);
  // Any period other than the three above counts as a year.
  return model::addMonths(start, 12 * k);
}

// Each date is computed from start and not from the previous one, or clamping would stick: monthly
// from 31.01.2024 gives 29.02. and then 31.03., while stepping on from 29.02. would give 29.03. A
// start that is not before now is itself the next date.
Time nextPaymentDue(Time start, std::string_view period, Time now) {
  Time d = start;
  for (int k = 1; k <= kMaxPaymentSteps && d < now; ++k) d = addPeriods(start, period, k);
  return d;
}

// After a confirmation the due date is exactly one period later and may lie in the past, so an
// unconfirmed payment shows as overdue. Without one the date rolls forward to now or later.
// StartDate must be set in that case, as it is dereferenced unchecked; payments() skips charges
// without it.
Time paymentDueForCharge(const model::RecurringCharge& c, Time now) {
  if (c.LastConfirmedDate) return addPeriods(*c.LastConfirmedDate, c.Period, 1);
  return nextPaymentDue(*c.StartDate, c.Period, now);
}

// 15 April or 15 October, the first strictly after the change.
Time nextSeasonalBoundary(Time date) {
  int y = model::yearOf(date);
  // The candidates ascend, so the first later one is the nearest. A change on 20.11.2024 gives
  // 15.04.2025, and one on 15.04.2024 itself gives 15.10.2024.
  for (Time b : {model::dateOf(y, 4, 15), model::dateOf(y, 10, 15), model::dateOf(y + 1, 4, 15),
                 model::dateOf(y + 1, 10, 15)})
    if (b > date) return b;
  return model::dateOf(y + 1, 10, 15);
}

// What the reminders read from a vehicle's journal: its intervals with
// their last completions, its tyre sets and the date of its last seasonal
// swap. Kept with a kept analysis: walking the journal is most of what the
// reminders of a fleet cost.
struct JournalFigures {
  std::vector<EffInterval> intervals;
  std::vector<LastDone> lastDone;  // one per interval
  std::vector<model::TyreSet> tyreSets;
  std::optional<Time> lastSwap;
};

// Its address, not its value, serves as the key for the kept figures.
const char kJournalFiguresTag = 0;

// The figures depend on neither the request nor the current time. That must stay so, because a
// kept result can serve a later request; anything based on now or on the language belongs in
// Builder.
std::shared_ptr<const JournalFigures> journalFigures(const CarAnalysis& a) {
  return a.Kept.get<JournalFigures>(&kJournalFiguresTag, [&] {
    JournalFigures f;
    // One scan serves every interval, so its index and lowered descriptions are built once and not
    // per interval.
    detail::JournalScan scan(a);
    f.intervals = effectiveIntervals(a);
    f.lastDone.reserve(f.intervals.size());
    for (const auto& iv : f.intervals) f.lastDone.push_back(scan.intervalLastDone(iv));
    f.tyreSets = scan.tyreSets();
    // Each match overwrites the one before, so the last swap in the order of the entries wins.
    for (const auto& e : a.Entries)
      if (e.HasServiceItem("seasonal_swap")) f.lastSwap = e.Date;
    return f;
  });
}

// Collects reminders in out; the methods append zero or more items each and leave filtering and
// sorting to BuildReminders. It holds the request by reference and must not outlive it.
struct Builder {
  const http::Request& ctx;
  i18n::Localizer loc;
  Time now;
  std::string_view documentsTab;
  std::vector<Reminder> out;

  // Fills everything but the detail text and returns the stored item for the caller to complete.
  // The reference is good only until the next add, since growing the vector can move its elements.
  Reminder& add(const CarAnalysis& a, std::string kind, std::string icon, std::string label, int64_t days) {
    Reminder r;
    r.CarID = a.Car.ID;
    r.CarName = a.Car.DisplayName();
    r.Kind = std::move(kind);
    r.Icon = std::move(icon);
    r.Label = std::move(label);
    r.DueInDays = days;
    r.Status = reminderStatus(ctx, days);
    r.LinkURL = carLink(a.Car.ID);
    out.push_back(std::move(r));
    return out.back();
  }

  void dated(const CarAnalysis& a, std::string kind, std::string icon, std::string label, Time due) {
    int64_t days = daysLeft(due, now);
    add(a, std::move(kind), std::move(icon), std::move(label), days).Detail = formatDueDate(ctx, due, days);
  }

  void inspection(const CarAnalysis& a) {
    const auto& car = a.Car;
    if (!MFKBadgeVisible(car)) return;  // a model-year estimate alone reminds of nothing
    auto due = mfkEffectiveDue(car);
    if (!due) return;
    int64_t days = daysLeft(*due, now);
    Reminder& r = add(a, "mfk", "calendar-clock", "MFK", days);
    r.Detail = formatDueDate(ctx, *due, days);
    // A past date that was only computed from the last inspection is no missed appointment, so
    // text and status are replaced. This follows the same distinction as the badge.
    if (!car.MFKConvocationDate && !car.MFKNextDue && days < 0) {
      r.Detail = loc.Tf("reminder.mfk_awaiting", {{"Date", detail::formatDay(ctx, *due)}});
      r.Status = "awaiting";
    }
  }

  void exhaust(const CarAnalysis& a) {
    if (!abgasReminderApplies(a.Car)) return;
    if (auto due = abgasEffectiveDue(a.Car, now)) dated(a, "abgas", "air-vent", loc.T("reminder.abgas_label"), *due);
  }

  void services(const CarAnalysis& a, const JournalFigures& journal) {
    double daily = dailyDistance(a);
    double factor = drivingStyleFactor(a.Car.DrivingStyle);
    for (size_t i = 0; i < journal.intervals.size(); ++i) {
      const EffInterval& iv = journal.intervals[i];
      // A trailer's interval by distance alone is skipped; one that also has months stays and can
      // fall due by date.
      if (a.Car.VehicleGroup == "trailer" && iv.everyKm >= 1 && iv.everyMonths == 0) continue;
      const LastDone& last = journal.lastDone[i];
      // With no known completion and no stated due value there is nothing to count from.
      if (!last.kmKnown && !last.dateKnown && !iv.hasStatedDue()) continue;
      // The driving style stretches or shortens only the distance, not the months: 15000 km at
      // factor 1.3 become 19500. A zero distance stays zero, which serviceHorizonFor reads as no
      // distance limit.
      int64_t scaled = iv.everyKm > 0 ? static_cast<int64_t>(static_cast<double>(iv.everyKm) * factor) : 0;
      auto h = serviceHorizonFor(ctx, iv.item, scaled, iv.everyMonths, last.km, last.kmKnown, last.dateKnown, daily,
                                 iv, last.date, a.KmEnd, now);
      // Empty when neither distance nor date yields a figure, for example when only the kilometres
      // are known but the interval has only months.
      if (!h) continue;
      add(a, "service", "wrench", i18n::ServiceItemLabel(loc, iv.item), h->days).Detail = h->detail;
    }
  }

  void seasonalSwap(const CarAnalysis& a, const JournalFigures& journal) {
    if (!journal.lastSwap) return;
    dated(a, "service", "rotate-ccw", i18n::ServiceItemLabel(loc, "seasonal_swap"),
          nextSeasonalBoundary(*journal.lastSwap));
  }

  void tyreAges(const CarAnalysis& a, const JournalFigures& journal) {
    for (const auto& set : journal.tyreSets) {
      if (!set.HasAge || set.AgePreTwoK) continue;
      // An age date in June 2020 is due in June 2026. There is no lower limit on the days, so an
      // overdue set stays listed until its data change.
      Time due = model::addDateOverflow(set.AgeDate, 0, static_cast<int>(kTyreAgeMonths), 0);
      int64_t days = daysLeft(due, now);
      if (days > kTyreAgeWindowDays) continue;
      std::string label =
          set.Label.empty() ? loc.T("reminder.tyre_age") : loc.Tf("reminder.tyre_age_set", {{"Set", set.Label}});
      std::string src = set.AgeFromDOT ? std::string("DOT") : loc.T("tyre.age.source.purchase");
      add(a, "service", "hourglass", std::move(label), days).Detail =
          loc.Tf(days < 0 ? "tyre.age.overdue" : "tyre.age.due", {{"Due", detail::formatMonth(ctx, due)}, {"Src", src}});
    }
  }

  void payments(const CarAnalysis& a) {
    for (const auto& c : a.Charges) {
      // This check also protects paymentDueForCharge, which dereferences the start date.
      if (!c.StartDate) continue;
      Time due = paymentDueForCharge(c, now);
      // An ended charge has nothing more to pay.
      if (c.EndDate && due > *c.EndDate) continue;
      dated(a, "payment", "banknote",
            loc.Tf("reminder.payment_label", {{"Category", i18n::CostCategoryLabel(loc, c.Category)}}), due);
    }
  }

  // Documents without an expiry date are skipped. The link depends on how many cars a document
  // names: exactly one leads to that car's documents tab, several or none to the general documents
  // page.
  void documents(std::span<const model::UserDocument> docs, const std::map<std::string, std::string>& names) {
    for (const auto& d : docs) {
      if (!d.ValidTo) continue;
      int64_t days = daysLeft(*d.ValidTo, now);
      Reminder r;
      r.Kind = "document";
      r.Icon = "file-text";
      r.Label = d.Title;
      r.Detail = formatDueDate(ctx, *d.ValidTo, days);
      r.DueInDays = days;
      r.Status = reminderStatus(ctx, days);
      r.LinkURL = "/dokumente";
      if (d.CarIDs.size() == 1) {
        r.CarID = d.CarIDs.front();
        // A car that is not among the given vehicles leaves the name empty, while the link is
        // still set.
        if (auto it = names.find(r.CarID); it != names.end()) r.CarName = it->second;
        r.LinkURL = carLink(r.CarID) + "?tab=" + std::string(documentsTab);
      } else if (d.CarIDs.size() > 1) {
        auto n = static_cast<int64_t>(d.CarIDs.size());
        r.CarName = loc.Tf("documents.spans_n_cars", {{"Count", n}});
      }
      out.push_back(std::move(r));
    }
  }
};

int64_t horizonDays(const http::Request& ctx) {
  const int64_t* h = ctx.value(horizonKey);
  // A missing, zero or negative horizon falls back to 30 days.
  return h && *h > 0 ? *h : kDefaultHorizonDays;
}

}  // namespace

std::vector<Reminder> BuildReminders(const http::Request& ctx, std::span<const model::CarAnalysis> vehicles,
                                     std::span<const model::UserDocument> documents, Time now,
                                     std::string_view documentsTab) {
  Builder b{.ctx = ctx, .loc = i18n::FromCtx(ctx), .now = now, .documentsTab = documentsTab, .out = {}};
  std::map<std::string, std::string> names;
  // Filled before sold vehicles are passed over, so a document of a sold car still shows its name.
  for (const auto& a : vehicles) names.emplace(a.Car.ID, a.Car.DisplayName());
  for (const auto& a : vehicles) {
    if (a.IsSold) continue;
    const auto journal = journalFigures(a);
    b.inspection(a);
    b.exhaust(a);
    b.services(a, *journal);
    if (a.Car.VehicleGroup != "truck" && a.Car.VehicleGroup != "trailer") b.seasonalSwap(a, *journal);
    b.tyreAges(a, *journal);
    b.payments(a);
  }
  b.documents(documents, names);

  std::vector<Reminder> list = std::move(b.out);
  if (const DisabledKinds* off = ctx.value(disabledKindsKey)) {
    // Kinds are dropped after building, so the builder needs no knowledge of the settings. A kind
    // that is present but mapped to false is kept.
    std::erase_if(list, [off](const Reminder& r) {
      auto it = off->find(r.Kind);
      return it != off->end() && it->second;
    });
  }
  // Overdue and soon items by date, then an inspection awaiting its
  // convocation, then the rest by date.
  auto key = [](const Reminder& r) {
    // Overdue and soon share rank 0, where negative days come first by themselves. An awaiting
    // inspection at -20 days therefore follows a soon item at 25, but precedes an ok item at 40.
    const int rank = r.Status == "awaiting" ? 1 : r.Status == "ok" ? 2 : 0;
    return std::pair{rank, r.DueInDays};
  };
  // Stability keeps items with equal keys in building order: vehicles as given, documents last.
  std::stable_sort(list.begin(), list.end(), [&](const Reminder& x, const Reminder& y) { return key(x) < key(y); });
  return list;
}

std::string reminderStatus(const http::Request& ctx, int64_t days) {
  if (days < 0) return "overdue";
  // The limit is inclusive: with 30 days, 0 to 30 are soon and 31 is ok.
  return days > horizonDays(ctx) ? "ok" : "soon";
}

bool isOpenReminder(const Reminder& r) { return r.Status == "overdue" || r.Status == "soon" || r.Status == "awaiting"; }

std::string reminderStatusClass(std::string_view status) {
  if (status == "overdue") return "car-status-mfk-overdue";
  if (status == "awaiting") return "car-status-mfk-awaiting";
  if (status == "soon") return "car-status-mfk-soon";
  return "car-status-mfk-ok";
}

std::string reminderStatusLabel(const http::Request& ctx, std::string_view status) {
  if (status == "overdue") return i18n::T(ctx, "reminder.status.overdue");
  if (status == "awaiting") return i18n::T(ctx, "reminder.status.awaiting");
  if (status == "soon") return i18n::T(ctx, "reminder.status.soon");
  return i18n::T(ctx, "reminder.status.ok");
}

std::string formatDueDate(const http::Request& ctx, Time due, int64_t days) {
  std::string date = detail::formatDay(ctx, due);
  const auto f = i18n::FormatterFromCtx(ctx);
  // The text carries the direction, so the count is passed as a positive number: -3 days is shown
  // as 3 days overdue.
  if (days < 0) return i18n::Tf(ctx, "reminder.due_overdue", {{"Date", date}, {"Days", f.Int(-days)}}, -days);
  return i18n::Tf(ctx, "reminder.due_ok", {{"Date", date}, {"Days", f.Int(days)}}, days);
}

void WithReminderHorizon(http::Request& ctx, int64_t days) {
  // A value that is not positive leaves the request untouched, so an earlier horizon or the
  // default stays in force.
  if (days > 0) ctx.setValue(horizonKey, days);
}

void WithDisabledReminderKinds(http::Request& ctx, DisabledKinds kinds) {
  if (!kinds.empty()) ctx.setValue(disabledKindsKey, std::move(kinds));
}

DisabledKinds DisabledReminderKinds(const SettingGetter& get) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kKeys{{
      {"mfk", "remind_mfk"}, {"service", "remind_service"}, {"payment", "remind_payment"}, {"document", "remind_document"}}};
  DisabledKinds off;
  // Only the exact text "false" turns a kind off. A missing setting reads as "true", so reminders
  // are on until disabled.
  for (const auto& [kind, key] : kKeys)
    if (get(key, "true") == "false") off[std::string(kind)] = true;
  return off;
}

}  // namespace movantra::reminders
