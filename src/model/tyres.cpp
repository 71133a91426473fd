/*
 * Derives a car's tyre sets with age, distance and tread wear by replaying ledger entries from
 * oldest to newest. DeriveTyreSets collects one Work per normalised label, dates it through
 * DOTManufactureDate, adds up the distance between swaps and calls computeWear once the readings
 * are complete. Sorting must precede the replay, because the mounted set and its starting reading
 * carry over from entry to entry.
 */
#include "model/tyres.hpp"
#include "core/saturate.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace movantra::model {

double TyreSet::AgeMonths(Time now) const {
  if (!HasAge) return 0;
  return hoursBetween(AgeDate, now) / 24 / 30.44;
}

// Everything but digits is dropped first, so "23/19" reads as 2319: week 23 of 2019, which is 154
// days after 1 January. Any count of digits other than three or four gives no date.
std::optional<DOTDate> DOTManufactureDate(std::string_view dot) {
  std::string d;
  for (char c : dot)
    if (c >= '0' && c <= '9') d += c;
  int week, year;
  bool three = false;
  if (d.size() == 4) {
    week = (d[0] - '0') * 10 + (d[1] - '0');
    year = 2000 + (d[2] - '0') * 10 + (d[3] - '0');
  } else if (d.size() == 3) {
    week = (d[0] - '0') * 10 + (d[1] - '0');
    year = 1990 + (d[2] - '0');
    three = true;
  } else {
    return std::nullopt;
  }
  // Brings impossible weeks into range: 00 becomes 1 and 60 becomes 53. Weeks are counted in steps
  // of seven days from 1 January, not by ISO week.
  week = std::clamp(week, 1, 53);
  return DOTDate{addDays(dateOf(year, 1, 1), (week - 1) * 7), three};
}

namespace {

// Folds case and whitespace so that different spellings reach the same set: " Winter  A " and
// "winter a" both give "winter a".
std::string setKey(std::string_view label) {
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  for (char c : label) {
    if (std::isspace(static_cast<unsigned char>(c))) flush();
    else word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  flush();
  return out;
}

// Scratch state for one set during the replay. mounted and broken are never reset: one stint that
// cannot be measured spoils the total for good.
struct Work {
  TyreSet set;
  bool mounted = false;
  bool broken = false;
  bool hasTyreDate = false;
  Time latestTyreDate{};
  std::vector<std::pair<int64_t, double>> readings;  // (odometer, depth)
};

// LastTreadMm is set as soon as there is a reading; the wear fields need two usable ones and
// otherwise keep their defaults.
void computeWear(Work& w) {
  if (w.readings.empty()) return;
  auto r = w.readings;
  std::stable_sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto& last = r.back();
  w.set.LastTreadMm = last.second;
  size_t start = 0;
  // A rise of more than 0.1 restarts the baseline, so older tyres under the same label do not
  // distort the rate. Depths of 8, 5, 8 and 6 measure from the second 8.
  for (size_t i = 1; i < r.size(); ++i)
    if (r[i].second > r[i - 1].second + 0.1) start = i;
  if (start == r.size() - 1) return;
  const auto& s = r[start];
  // Without distance there would be a division by zero, and without loss there is no rate.
  if (s.first >= last.first || s.second <= last.second) return;
  // From 8 mm at 10,000 km to 6 mm at 30,000 km is 0.1 mm per 1,000 km. The 3 mm left above the
  // limit below then project to about 30,000 km.
  double wear = (s.second - last.second) / static_cast<double>(last.first - s.first) * 1000;
  if (wear <= 0) return;
  w.set.WearMmPer1000 = wear;
  w.set.WearKnown = true;
  if (last.second > 3) w.set.ProjectedRemainingKm = static_cast<int64_t>((last.second - 3) / wear * 1000);
}

}  // namespace

std::vector<TyreSet> DeriveTyreSets(const std::vector<Entry>& entries, int64_t currentKm) {
  std::vector<const Entry*> sorted;
  sorted.reserve(entries.size());
  for (const auto& e : entries) sorted.push_back(&e);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) {
    if (a->Date != b->Date) return a->Date < b->Date;
    return a->CreatedAt < b->CreatedAt;
  });

  std::map<std::string, size_t> byKey;
  std::vector<Work> sets;  // in order of first appearance
  // The returned reference is good only until the next call, since adding a set may move the
  // vector. The label keeps the spelling of its first appearance.
  auto setFor = [&](std::string_view label) -> Work& {
    std::string k = setKey(label);
    auto it = byKey.find(k);
    if (it != byKey.end()) return sets[it->second];
    byKey.emplace(k, sets.size());
    sets.emplace_back();
    sets.back().set.Label = std::string(trimSpace(label));
    return sets.back();
  };
  std::optional<size_t> mountedNow;
  int64_t mountKm = 0;
  bool anySwap = false;

  // Call only while mountedNow is set. Mounted at 20,000 and closed at 35,000 adds 15,000; a
  // missing or falling reading marks the set broken instead.
  auto closeStint = [&](int64_t km) {
    Work& m = sets[*mountedNow];
    if (mountKm > 0 && km > 0 && km >= mountKm) m.set.Km = addSaturated(m.set.Km, km - mountKm);
    else m.broken = true;
  };

  for (const Entry* e : sorted) {
    for (const auto& tag : e->ServiceItems) {
      if (tag.Item == "tires") {
        Work& w = setFor(tag.Set);
        // Equal dates pass as well, so the later entry of a day decides the age.
        if (!w.hasTyreDate || e->Date >= w.latestTyreDate) {
          w.hasTyreDate = true;
          w.latestTyreDate = e->Date;
          if (auto dot = DOTManufactureDate(tag.DOT)) {
            w.set.AgeDate = dot->Date;
            w.set.AgeFromDOT = true;
            w.set.AgePreTwoK = dot->ThreeDigit;
          } else {
            w.set.AgeDate = e->Date;
            w.set.AgeFromDOT = false;
            w.set.AgePreTwoK = false;
          }
          w.set.HasAge = true;
        }
        if (tag.TreadMm > 0 && e->Km > 0) w.readings.emplace_back(e->Km, tag.TreadMm);
      } else if (tag.Item == "seasonal_swap" && !tag.Mounted.empty()) {
        // The outgoing set must be closed before mountedNow and mountKm are overwritten.
        if (mountedNow) closeStint(e->Km);
        Work& w = setFor(tag.Mounted);
        w.mounted = true;
        // An index is kept rather than a pointer, because sets may still grow.
        mountedNow = static_cast<size_t>(&w - sets.data());
        mountKm = e->Km;
        anySwap = true;
      }
    }
  }
  if (mountedNow) {
    sets[*mountedNow].set.Active = true;
    // The last stint is still running and ends at the current reading. If that is not known, the
    // set's distance becomes unknown.
    closeStint(currentKm);
  } else if (!anySwap && sets.size() == 1) {
    sets[0].set.Active = true;
  }
  if (sets.empty()) return {};

  std::vector<TyreSet> out;
  out.reserve(sets.size());
  for (auto& w : sets) {
    w.set.KmKnown = w.mounted && !w.broken;
    // A partial sum is discarded rather than reported as a total.
    if (!w.set.KmKnown) w.set.Km = 0;
    computeWear(w);
    out.push_back(std::move(w.set));
  }
  std::stable_sort(out.begin(), out.end(), [](const TyreSet& a, const TyreSet& b) {
    if (a.Active != b.Active) return a.Active;
    return a.Label < b.Label;
  });
  return out;
}

}  // namespace movantra::model
