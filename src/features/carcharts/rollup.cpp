#include "features/carcharts/rollup.hpp"

#include "i18n/format.hpp"
#include "core/saturate.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace movantra::features::carcharts {

std::string axisDate(const i18n::Localizer& loc, std::string_view iso) {
  auto digits = [&](std::size_t from, std::size_t n) {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (iso[i] < '0' || iso[i] > '9') return -1;
      v = v * 10 + (iso[i] - '0');
    }
    return v;
  };
  if ((iso.size() != 7 && iso.size() != 10) || iso[4] != '-') return std::string(iso);
  const int y = digits(0, 4), m = digits(5, 2);
  if (y < 0 || m < 1 || m > 12) return std::string(iso);
  i18n::Formatter f(loc.locale());
  using std::chrono::day, std::chrono::month, std::chrono::year;
  if (iso.size() == 7) return f.MonthYear(std::chrono::year_month_day{year(y), month(unsigned(m)), day(1)});
  const int d = iso[7] == '-' ? digits(8, 2) : -1;
  if (d < 1 || d > 31) return std::string(iso);
  return f.Date(std::chrono::year_month_day{year(y), month(unsigned(m)), day(unsigned(d))});
}

using model::CarAnalysis;
using model::Time;

namespace {

double secondsBetween(Time a, Time b) { return std::chrono::duration<double>(b - a).count(); }

Time later(Time a, Time b) { return a < b ? b : a; }
Time earlier(Time a, Time b) { return a < b ? a : b; }

std::array<Time, 13> monthBounds(int year) {
  std::array<Time, 13> b{};
  for (int m = 0; m < 13; ++m) b[size_t(m)] = localMonthStart(year, m + 1);
  return b;
}

// The booked amount of an operating entry, line by line when one has a kind.
template <class Book>
void bookOperating(const model::Entry& e, Book book) {
  bool lines = std::any_of(e.Positions.begin(), e.Positions.end(), [](const auto& p) { return !p.Kind.empty(); });
  if (lines) {
    for (const auto& p : e.Positions)
      if (p.Amount > 0) book(p.Kind.empty() ? e.Category : p.Kind, p.Amount);
    return;
  }
  if (e.Category.empty()) return;
  book(e.Category, e.Amount);
}

}  // namespace

// ---- calendar

Time chartClock() { return std::chrono::floor<std::chrono::minutes>(model::now()); }

namespace {

Time computeLocalMonthStart(int year, int month) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = 1;
  // mktime re-reads the zone file on every call (a stat of /etc/localtime
  // when TZ is unset), which the charts pay hundreds of times per page.
  // Midnight taken as UTC, then shifted by the local offset at that
  // instant; a second look settles a shift that crosses a change of offset.
  std::time_t utc = timegm(&tm);
  std::tm local{};
  localtime_r(&utc, &local);
  std::time_t t = utc - local.tm_gmtoff;
  localtime_r(&t, &local);
  t = utc - local.tm_gmtoff;
  return Time(std::chrono::seconds(t));
}

}  // namespace

Time localMonthStart(int year, int month) {
  // Each zone conversion takes the C library's zone lock; a page asks for
  // the same few hundred month starts over and over. They are kept per
  // thread for the zone in TZ (unset or not), which the library reads too.
  struct Kept {
    bool known = false;
    std::optional<std::string> zone;
    std::unordered_map<int64_t, Time> starts;
  };
  thread_local Kept kept;
  const char* tz = std::getenv("TZ");
  if (!kept.known || kept.zone.has_value() != (tz != nullptr) || (tz && *kept.zone != tz) ||
      kept.starts.size() > 4096) {
    kept.known = true;
    kept.zone = tz ? std::optional<std::string>(tz) : std::nullopt;
    kept.starts.clear();
  }
  const int64_t key = int64_t(year) * 4096 + month;
  if (auto it = kept.starts.find(key); it != kept.starts.end()) return it->second;
  const Time t = computeLocalMonthStart(year, month);
  kept.starts.emplace(key, t);
  return t;
}

int localYear(Time t) {
  std::time_t secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm.tm_year + 1900;
}

// ---- roll-up building blocks

std::pair<Time, Time> ownershipWindow(const CarAnalysis& car, Time now) {
  Time start = now;
  if (car.BuyEntry) start = car.BuyEntry->Date;
  else if (!car.Entries.empty()) start = car.Entries.front().Date;
  Time end = car.SellEntry ? car.SellEntry->Date : now;
  return {start, end};
}

std::pair<Time, Time> ownershipWindow(const CarAnalysis& car) { return ownershipWindow(car, chartClock()); }

namespace {

// Each vehicle's odometer readings in time order, kept with a kept analysis:
// every roll-up and series of a vehicle starts from them.
const char kOdometerReadingsTag = 0;

std::shared_ptr<const std::vector<KmPoint>> odometerReadings(const CarAnalysis& car) {
  return car.Kept.get<std::vector<KmPoint>>(&kOdometerReadingsTag, [&] {
    std::vector<KmPoint> pts;
    pts.reserve(car.Entries.size());
    // The journal stores 0 for an entry without a reading: no odometer point.
    for (const auto& e : car.Entries)
      if (e.Km > 0) pts.push_back({e.Date, e.Km});
    auto byTime = [](const KmPoint& a, const KmPoint& b) { return a.t < b.t; };
    if (!std::is_sorted(pts.begin(), pts.end(), byTime)) std::stable_sort(pts.begin(), pts.end(), byTime);
    return pts;
  });
}

}  // namespace

std::vector<KmPoint> odometerPoints(const CarAnalysis& car, Time end) {
  const auto readings = odometerReadings(car);
  // The closing point goes behind every reading up to its instant, where a
  // stable sort of the readings and it would put it.
  auto at = std::upper_bound(readings->begin(), readings->end(), end, [](Time t, const KmPoint& p) { return t < p.t; });
  std::vector<KmPoint> pts;
  pts.reserve(readings->size() + 1);
  pts.insert(pts.end(), readings->begin(), at);
  pts.push_back({end, car.KmEnd});
  pts.insert(pts.end(), at, readings->end());
  return pts;
}

double interpKm(const std::vector<KmPoint>& points, Time t) {
  if (points.empty()) return 0;
  if (t <= points.front().t) return double(points.front().km);
  if (t >= points.back().t) return double(points.back().km);
  // The first point after t (the points are in time order).
  size_t i = size_t(
      std::upper_bound(points.begin() + 1, points.end(), t, [](Time x, const KmPoint& p) { return x < p.t; }) -
      points.begin());
  const KmPoint& a = points[i - 1];
  const KmPoint& b = points[i];
  double span = secondsBetween(a.t, b.t);
  if (span <= 0) return double(b.km);
  return double(a.km) + secondsBetween(a.t, t) / span * double(b.km - a.km);
}

int cockpitYear(int year) { return year > 0 ? year : localYear(chartClock()); }

std::vector<model::CostBucket> bucketsFromMap(const std::map<std::string, double>& byCategory) {
  std::vector<model::CostBucket> out;
  for (const auto& [cat, amount] : byCategory)
    if (amount > 0) out.push_back({cat, amount});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Amount > b.Amount; });
  return out;
}

void addOperatingEntry(CockpitRollup& r, int month, const model::Entry& e) {
  bookOperating(e, [&](const std::string& cat, double amount) {
    r.Monthly[size_t(month)] += amount;
    r.ByCategory[cat] += amount;
  });
}

void spreadGap(CockpitRollup& r, const std::string& category, const model::EnergyGap& gap) {
  if (gap.Cost <= 0 || !(gap.ToDate > gap.FromDate)) return;
  double whole = secondsBetween(gap.FromDate, gap.ToDate);
  auto b = monthBounds(int(r.Year));
  for (size_t k = 0; k < 12; ++k) {
    Time from = later(b[k], gap.FromDate), to = earlier(b[k + 1], gap.ToDate);
    if (!(to > from)) continue;
    double share = gap.Cost * (secondsBetween(from, to) / whole);
    r.Monthly[k] += share;
    r.ByCategory[category] += share;
  }
}

namespace {

std::atomic<uint64_t> gRollupPasses{0};

// The largest span of years cockpitRollups walks in one pass; a wider list
// is rolled up year by year.
constexpr int kOnePassSpan = 400;

// A category's running sums per year slot, by the category's position in
// the order it was first met.
class CategoryIndex {
 public:
  size_t of(const std::string& name) {
    if (last_ < names_.size() && names_[last_] == name) return last_;
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return last_ = i;
    names_.push_back(name);
    return last_ = names_.size() - 1;
  }
  const std::string& name(size_t i) const { return names_[i]; }
  size_t size() const { return names_.size(); }

 private:
  std::vector<std::string> names_;
  size_t last_ = 0;
};

struct YearSlot {
  CockpitRollup r;
  std::array<Time, 13> bounds{};
  Time from{}, to{};  // the calendar year of the entry dates
  std::vector<double> byCategory;
  std::vector<char> booked;  // whether the category was added to at all

  void add(size_t month, size_t cat, double amount) {
    r.Monthly[month] += amount;
    if (cat >= byCategory.size()) {
      byCategory.resize(cat + 1, 0.0);
      booked.resize(cat + 1, 0);
    }
    byCategory[cat] += amount;
    booked[cat] = 1;
  }
};

}  // namespace

uint64_t rollupPasses() { return gRollupPasses.load(std::memory_order_relaxed); }

std::vector<CockpitRollup> cockpitRollups(std::span<const CarAnalysis> cars, std::span<const int> years, Time now) {
  std::vector<CockpitRollup> out;
  if (years.empty()) return out;
  const auto [loIt, hiIt] = std::minmax_element(years.begin(), years.end());
  const int lo = *loIt, hi = *hiIt;
  if (int64_t(hi) - int64_t(lo) > kOnePassSpan) {
    for (int y : years) out.push_back(cockpitRollup(cars, y, now));
    return out;
  }
  gRollupPasses.fetch_add(1, std::memory_order_relaxed);
  // One slot per distinct year, reached by year - lo.
  std::vector<int> slotOf(size_t(hi - lo) + 1, -1);
  std::vector<YearSlot> slots;
  for (int y : years) {
    int& at = slotOf[size_t(y - lo)];
    if (at >= 0) continue;
    at = int(slots.size());
    YearSlot& s = slots.emplace_back();
    s.r.Year = y;
    s.bounds = monthBounds(y);
    s.from = model::dateOf(y, 1, 1);
    s.to = model::dateOf(y + 1, 1, 1);
  }
  CategoryIndex cats;
  for (const auto& car : cars) {
    auto [start, end] = ownershipWindow(car, now);
    for (const auto& e : car.Entries) {
      const model::AccountingRole role = e.Role();
      if (role != model::AccountingRole::Operating && role != model::AccountingRole::Energy) continue;
      model::CivilDate d = model::civilOf(e.Date);
      if (d.year < lo || d.year > hi) continue;
      const int at = slotOf[size_t(d.year - lo)];
      if (at < 0) continue;
      YearSlot& s = slots[size_t(at)];
      if (e.Date < s.from || e.Date >= s.to) continue;
      const size_t m = size_t(d.month - 1);
      if (role == model::AccountingRole::Operating)
        bookOperating(e, [&](const std::string& cat, double amount) { s.add(m, cats.of(cat), amount); });
      else s.add(m, cats.of(e.Category), e.Amount);
    }
    for (const auto& st : car.EnergyStreams) {
      const size_t cat = cats.of(st.Category);
      for (const auto& gap : st.Gaps) {
        if (gap.Cost <= 0 || !(gap.ToDate > gap.FromDate)) continue;
        double whole = secondsBetween(gap.FromDate, gap.ToDate);
        for (auto& s : slots)
          for (size_t k = 0; k < 12; ++k) {
            Time from = later(s.bounds[k], gap.FromDate), to = earlier(s.bounds[k + 1], gap.ToDate);
            if (!(to > from)) continue;
            s.add(k, cat, gap.Cost * (secondsBetween(from, to) / whole));
          }
      }
    }
    for (const auto& c : car.Charges) {
      const size_t cat = cats.of(c.Category);
      for (auto& s : slots)
        for (size_t k = 0; k < 12; ++k) {
          Time from = later(s.bounds[k], start), to = earlier(s.bounds[k + 1], end);
          if (!(to > from)) continue;
          double amount = c.ActiveYears(from, to) * c.PerYear();
          if (amount > 0) s.add(k, cat, amount);
        }
    }
    auto pts = odometerPoints(car, end);
    if (pts.size() >= 2) {
      for (auto& s : slots)
        for (size_t k = 0; k < 12; ++k) {
          Time from = later(s.bounds[k], start), to = earlier(s.bounds[k + 1], end);
          if (!(to > from)) continue;
          double d = std::round(interpKm(pts, to) - interpKm(pts, from));
          if (d > 0) s.r.MonthlyKm[k] = addSaturated(s.r.MonthlyKm[k], toInt64Saturated(d));
        }
    }
  }
  for (auto& s : slots) {
    for (size_t i = 0; i < s.byCategory.size(); ++i)
      if (s.booked[i]) s.r.ByCategory.emplace(cats.name(i), s.byCategory[i]);
    for (size_t k = 0; k < 12; ++k) {
      s.r.Total += s.r.Monthly[k];
      s.r.Km = addSaturated(s.r.Km, s.r.MonthlyKm[k]);
    }
  }
  out.reserve(years.size());
  for (int y : years) out.push_back(slots[size_t(slotOf[size_t(y - lo)])].r);
  return out;
}

CockpitRollup cockpitRollup(std::span<const CarAnalysis> cars, int year, Time now) {
  gRollupPasses.fetch_add(1, std::memory_order_relaxed);
  CockpitRollup r;
  r.Year = year;
  auto b = monthBounds(year);
  // The calendar year of the entry dates, compared before any date is split.
  const Time yearFrom = model::dateOf(year, 1, 1), yearTo = model::dateOf(year + 1, 1, 1);
  for (const auto& car : cars) {
    auto [start, end] = ownershipWindow(car, now);
    for (const auto& e : car.Entries) {
      if (e.Date < yearFrom || e.Date >= yearTo) continue;
      model::CivilDate d = model::civilOf(e.Date);
      if (d.year != year) continue;
      int m = d.month - 1;
      switch (e.Role()) {
        case model::AccountingRole::Operating: addOperatingEntry(r, m, e); break;
        case model::AccountingRole::Energy:
          r.Monthly[size_t(m)] += e.Amount;
          r.ByCategory[e.Category] += e.Amount;
          break;
        default: break;
      }
    }
    for (const auto& s : car.EnergyStreams)
      for (const auto& g : s.Gaps) spreadGap(r, s.Category, g);
    for (const auto& c : car.Charges) {
      for (size_t k = 0; k < 12; ++k) {
        Time from = later(b[k], start), to = earlier(b[k + 1], end);
        if (!(to > from)) continue;
        double amount = c.ActiveYears(from, to) * c.PerYear();
        if (amount > 0) {
          r.Monthly[k] += amount;
          r.ByCategory[c.Category] += amount;
        }
      }
    }
    auto pts = odometerPoints(car, end);
    if (pts.size() >= 2) {
      for (size_t k = 0; k < 12; ++k) {
        Time from = later(b[k], start), to = earlier(b[k + 1], end);
        if (!(to > from)) continue;
        double d = std::round(interpKm(pts, to) - interpKm(pts, from));
        if (d > 0) r.MonthlyKm[k] = addSaturated(r.MonthlyKm[k], toInt64Saturated(d));
      }
    }
  }
  for (size_t k = 0; k < 12; ++k) {
    r.Total += r.Monthly[k];
    r.Km = addSaturated(r.Km, r.MonthlyKm[k]);
  }
  return r;
}

CockpitRollup cockpitRollup(std::span<const CarAnalysis> cars, int year) {
  return cockpitRollup(cars, year, chartClock());
}

// ---- weekly series

namespace {

// The amounts an entry adds to a running cost, in booking order.
template <class Add>
void entryCosts(const model::Entry& e, Add add) {
  switch (e.Role()) {
    case model::AccountingRole::Operating: bookOperating(e, [&](const std::string&, double a) { add(a); }); break;
    case model::AccountingRole::Energy: add(e.Amount); break;
    default: break;
  }
}

// sum plus the shares of the energy gaps and the charges from `from` to `to`.
double addPeriodCosts(double sum, const CarAnalysis& car, Time from, Time to, Time ownStart, Time ownEnd) {
  for (const auto& s : car.EnergyStreams)
    for (const auto& g : s.Gaps) {
      if (g.Cost <= 0 || !(g.ToDate > g.FromDate)) continue;
      double overlap = secondsBetween(later(g.FromDate, from), earlier(g.ToDate, to));
      if (overlap > 0) sum += g.Cost * overlap / secondsBetween(g.FromDate, g.ToDate);
    }
  Time wFrom = later(from, ownStart), wTo = earlier(to, ownEnd);
  if (wTo > wFrom)
    for (const auto& c : car.Charges) sum += c.ActiveYears(wFrom, wTo) * c.Amount * c.PeriodsPerYear();
  return sum;
}

// The weekly ticks of the year before the cut, closed by the cut.
std::vector<Time> seriesTicks(int year, Time now) {
  Time yearStart = localMonthStart(year, 1), yearEnd = localMonthStart(year + 1, 1);
  Time cut = now < yearEnd ? now : yearEnd;
  if (!(cut > yearStart)) return {};
  std::vector<Time> ticks;
  for (Time t = yearStart + std::chrono::hours(168); t < cut; t += std::chrono::hours(168)) ticks.push_back(t);
  ticks.push_back(cut);
  return ticks;
}

// interpKm for instants that never decrease: i carries the search position
// from one call to the next, so a whole series walks the points once.
double interpKmFrom(const std::vector<KmPoint>& points, Time t, size_t& i) {
  if (points.empty()) return 0;
  if (t <= points.front().t) return double(points.front().km);
  if (t >= points.back().t) return double(points.back().km);
  if (i < 1) i = 1;
  while (i < points.size() && !(points[i].t > t)) ++i;
  const KmPoint& a = points[i - 1];
  const KmPoint& b = points[i];
  double span = secondsBetween(a.t, b.t);
  if (span <= 0) return double(b.km);
  return double(a.km) + secondsBetween(a.t, t) / span * double(b.km - a.km);
}

}  // namespace

double carCostUpTo(const CarAnalysis& car, Time from, Time to, Time ownStart, Time ownEnd) {
  double sum = 0;
  for (const auto& e : car.Entries) {
    if (e.Date < from || e.Date > to) continue;
    entryCosts(e, [&](double a) { sum += a; });
  }
  return addPeriodCosts(sum, car, from, to, ownStart, ownEnd);
}

std::vector<SeriesPoint> cockpitSeriesPlain(const std::vector<CarAnalysis>& cars, int year, Time now) {
  const Time yearStart = localMonthStart(year, 1);
  const std::vector<Time> ticks = seriesTicks(year, now);
  if (cars.empty() || ticks.size() < 2) return {};
  const Time cut = ticks.back();

  std::vector<SeriesPoint> out(ticks.size());
  for (const auto& car : cars) {
    auto [start, end] = ownershipWindow(car, now);
    auto pts = odometerPoints(car, end);
    if (pts.size() >= 2) {
      double base = interpKm(pts, later(yearStart, start));
      Time limit = earlier(end, cut);
      double h = 0;
      for (size_t i = 0; i < ticks.size(); ++i) {
        double d = interpKm(pts, earlier(ticks[i], limit)) - base;
        if (d >= h) h = d;
        out[i].Km += h;
      }
    }
    for (size_t i = 0; i < ticks.size(); ++i) out[i].Cost += carCostUpTo(car, yearStart, ticks[i], start, end);
  }
  return out;
}

std::vector<SeriesPoint> cockpitSeries(const std::vector<CarAnalysis>& cars, int year, Time now) {
  const Time yearStart = localMonthStart(year, 1);
  const std::vector<Time> ticks = seriesTicks(year, now);
  if (cars.empty() || ticks.size() < 2) return {};
  const Time cut = ticks.back();

  struct Booked {
    Time date;
    double amount;
  };
  std::vector<Booked> booked;
  std::vector<SeriesPoint> out(ticks.size());
  for (const auto& car : cars) {
    auto [start, end] = ownershipWindow(car, now);
    auto pts = odometerPoints(car, end);
    if (pts.size() >= 2) {
      double base = interpKm(pts, later(yearStart, start));
      Time limit = earlier(end, cut);
      double h = 0;
      size_t at = 1;
      for (size_t i = 0; i < ticks.size(); ++i) {
        double d = interpKmFrom(pts, earlier(ticks[i], limit), at) - base;
        if (d >= h) h = d;
        out[i].Km += h;
      }
    }

    // The entries of the year up to the cut, by date; equal dates keep their
    // journal order, so a journal kept in date order sums exactly as
    // carCostUpTo does.
    booked.clear();
    for (const auto& e : car.Entries)
      if (!(e.Date < yearStart) && !(e.Date > cut)) entryCosts(e, [&](double a) { booked.push_back({e.Date, a}); });
    std::stable_sort(booked.begin(), booked.end(), [](const Booked& a, const Booked& b) { return a.date < b.date; });
    double running = 0;
    size_t next = 0;
    for (size_t i = 0; i < ticks.size(); ++i) {
      while (next < booked.size() && !(booked[next].date > ticks[i])) running += booked[next++].amount;
      out[i].Cost += addPeriodCosts(running, car, yearStart, ticks[i], start, end);
    }
  }
  return out;
}

}  // namespace movantra::features::carcharts
