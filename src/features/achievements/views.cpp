// What pages show of the badges: subject views, public highlights, titles.
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "features/achievements/achievements.hpp"
#include "features/achievements/defs.hpp"
#include "i18n/format.hpp"
#include "i18n/i18n.hpp"

namespace movantra::features::achievements {

namespace {

// One definition evaluated on a subject.
struct Eval {
  std::string id;
  std::string series;
  std::string icon;
  int tier = 0;
  achievements::Kind kind = KindMilestone;
  bool sensitive = false;
  bool unlocked = false;
  std::string ctx;
  double current = 0;
  double target = 0;
  // True only when the definition measures progress and its target is above 0; a locked badge
  // without it never becomes the next goal.
  bool hasProgress = false;
};

// Gives one Eval per definition, in table order; reduce uses the position in this list to break
// ties. Context and Progress are optional in a definition: without them ctx stays empty and
// current and target stay 0.
template <class Subject>
std::vector<Eval> evalAll(const std::vector<Def<Subject>>& defs, const Subject& s) {
  std::vector<Eval> out;
  out.reserve(defs.size());
  for (const auto& d : defs) {
    Eval e;
    e.id = d.ID;
    e.series = d.Series;
    e.icon = d.Icon;
    e.tier = d.Tier;
    e.kind = d.Kind;
    e.sensitive = d.Sensitive;
    e.unlocked = d.Unlocked(s);
    if (d.Context) e.ctx = d.Context(s);
    if (d.Progress) std::tie(e.current, e.target) = d.Progress(s);
    e.hasProgress = e.target > 0;
    out.push_back(std::move(e));
  }
  return out;
}

// The whole percent of current in target, within 0 to 100 (0 for a
// measure that gives no number).
int percent(double current, double target) {
  // Written as a negated comparison so that a target that is not a number gives 0 too, just like a
  // target of 0 or below.
  if (!(target > 0)) return 0;
  double p = current / target * 100;
  if (!(p > 0)) return 0;
  if (p >= 100) return 100;
  // Cuts instead of rounding, so an open goal does not read as complete: 999 of 1000 is 99.9 and
  // gives 99.
  return int(p);
}

// Milestones before every other kind, then by series.
bool badgeBefore(const Badge& a, const Badge& b) {
  bool am = a.Kind == KindMilestone, bm = b.Kind == KindMilestone;
  if (am != bm) return am;
  return a.Series < b.Series;
}

// Folds the evaluations into one earned badge per series, its highest unlocked tier, and at most
// one next goal for the whole subject. With tiers 1 and 2 unlocked and 3 and 4 locked, a series
// shows tier 2 and offers tier 3. The maps hold pointers into evals, so the list must stay
// unchanged while they are in use.
SubjectView reduce(const std::vector<Eval>& evals) {
  std::map<std::string, const Eval*, std::less<>> best;
  // Candidate goals with their place in the list, so that ties go to the
  // definition that comes first in the table.
  std::map<std::string, std::pair<size_t, const Eval*>, std::less<>> goal;
  for (size_t i = 0; i < evals.size(); ++i) {
    const Eval& e = evals[i];
    if (e.unlocked) {
      auto it = best.find(e.series);
      if (it == best.end())
        best.emplace(e.series, &e);
      else if (e.tier > it->second->tier)
        it->second = &e;
    } else if (e.hasProgress) {
      auto it = goal.find(e.series);
      if (it == goal.end())
        goal.emplace(e.series, std::pair{i, &e});
      else if (e.tier < it->second.second->tier)
        it->second = {i, &e};
    }
  }

  SubjectView v;
  for (const auto& [series, e] : best) {
    Badge b;
    b.ID = e->id;
    b.Series = e->series;
    b.Tier = e->tier;
    b.Kind = e->kind;
    b.Icon = e->icon;
    b.Sensitive = e->sensitive;
    b.Context = e->ctx;
    // A badge without a measure gets threshold 0; a fractional target loses its fraction.
    b.Threshold = e->hasProgress ? int64_t(e->target) : 0;
    v.Earned.push_back(std::move(b));
  }
  std::stable_sort(v.Earned.begin(), v.Earned.end(), badgeBefore);

  const Eval* next = nullptr;
  size_t nextAt = 0;
  // Starts below 0 so that a goal at 0 percent can still be picked.
  int nextPct = -1;
  for (const auto& [series, c] : goal) {
    auto [at, e] = c;
    int pct = percent(e->current, e->target);
    // The map runs by series name, so a tie needs the stored position: with two goals at 40
    // percent, the one at position 3 wins over the one at 7, whichever series name sorts first.
    if (pct > nextPct || (pct == nextPct && at < nextAt)) {
      next = e;
      nextAt = at;
      nextPct = pct;
    }
  }
  if (next != nullptr)
    v.Next = Progress{next->id, next->series, next->icon, int64_t(next->target), next->current, next->target, nextPct};
  return v;
}

bool highlightBefore(const Badge& a, const Badge& b) {
  bool am = a.Kind == KindMilestone, bm = b.Kind == KindMilestone;
  if (am != bm) return am;
  if (a.Series != b.Series) return a.Series < b.Series;
  return a.SubjectID < b.SubjectID;
}

}  // namespace

SubjectView CarView(const model::CarAnalysis& a) { return reduce(evalAll(carDefs(), a)); }

SubjectView FleetView(const std::vector<model::CarAnalysis>& fleet) { return reduce(evalAll(fleetDefs(), fleet)); }

// Keeps one badge per series and subject, the one with the highest threshold and then the highest
// tier, whatever order the rows come in. Rows with an id that Lookup does not know are dropped,
// and so are sensitive badges.
std::vector<Badge> Highlights(const std::vector<Row>& rows) {
  std::map<std::pair<std::string, std::string>, Badge> kept;
  for (const auto& r : rows) {
    auto b = Lookup(r.AchievementID);
    if (!b || b->Sensitive) continue;
    b->SubjectKind = r.SubjectKind;
    b->SubjectID = r.SubjectID;
    auto key = std::pair{b->Series, b->SubjectID};
    auto it = kept.find(key);
    if (it == kept.end()) {
      kept.emplace(std::move(key), std::move(*b));
    } else if (b->Threshold > it->second.Threshold ||
               (b->Threshold == it->second.Threshold && b->Tier > it->second.Tier)) {
      it->second = std::move(*b);
    }
  }
  std::vector<Badge> out;
  out.reserve(kept.size());
  for (auto& [key, b] : kept) out.push_back(std::move(b));
  std::stable_sort(out.begin(), out.end(), highlightBefore);
  return out;
}

std::string DisplayName(const i18n::Localizer& loc, const Badge& b) {
  const std::string key = "achv." + b.Series;
  // These series carry their threshold in the name, with grouped digits: 100000 becomes 100,000 in
  // English and 100'000 in other locales.
  if (b.Series == "car_km" || b.Series == "car_odo" || b.Series == "fleet_km") {
    char sep = loc.locale() == "en" ? ',' : '\'';
    return loc.Tf(key, {{"n", i18n::groupDigits(b.Threshold, sep)}});
  }
  if (b.Series == "car_years" || b.Series == "fleet_count") return loc.Tf(key, {{"n", std::to_string(b.Threshold)}});
  return loc.T(key + ".name");
}

std::string DisplayName(const http::Request& req, const Badge& b) { return DisplayName(i18n::FromCtx(req), b); }

}  // namespace movantra::features::achievements
