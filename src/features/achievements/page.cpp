// The trophy page, the achievement strip and the unlock toast.
#include "features/achievements/page.hpp"

#include <chrono>
#include <map>

#include <fmt/format.h>

#include "i18n/format.hpp"
#include "ui/ui.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::achievements {

namespace {

// Earned badges take the unlock time of their stored row.
void dateFromRows(std::vector<Badge>& earned, const std::vector<achievements::Row>& rows, std::string_view kind,
                  std::string_view subject) {
  // Matching kind and subject keeps one vehicle's date off the same badge of another. Should an id
  // occur twice, emplace keeps the first row's time. A badge without a row keeps its default time
  // and is shown undated.
  std::map<std::string, model::Time, std::less<>> at;
  for (const auto& r : rows)
    if (r.SubjectKind == kind && r.SubjectID == subject) at.emplace(r.AchievementID, r.UnlockedAt);
  for (auto& b : earned)
    if (auto it = at.find(b.ID); it != at.end()) b.UnlockedAt = it->second;
}

// Drops the fraction of a second with floor, which also rounds down before the epoch, and hands
// the same count of seconds to the formatter as local time, without applying a zone offset.
std::string dayText(const i18n::Localizer& loc, model::Time t) {
  return i18n::Formatter(loc.locale())
      .Date(std::chrono::local_seconds{std::chrono::floor<std::chrono::seconds>(t).time_since_epoch()});
}

}  // namespace

// The badges come from evaluating the analyses now, not from the stored rows, so a row whose badge
// no longer holds doesn't bring it back to the page.
TrophyView BuildTrophy(const std::vector<model::CarAnalysis>& owned, const std::vector<achievements::Row>& rows,
                       std::string_view profileID) {
  TrophyView v;
  // A profile that owns no vehicle has no fleet to measure, so no goal either:
  // its page shows the empty state.
  if (!owned.empty()) v.Fleet = achievements::FleetView(owned);
  dateFromRows(v.Fleet.Earned, rows, "fleet", profileID);
  for (const auto& a : owned) {
    auto view = achievements::CarView(a);
    dateFromRows(view.Earned, rows, "car", a.Car.ID);
    // A vehicle that has left the garage can't work towards a goal. This has to come before the
    // Empty() test, so that a vehicle whose only content was the goal gets no block.
    if (a.HasLeftGarage()) view.Next.reset();
    if (view.Empty()) continue;
    v.Cars.push_back({a.Car.ID, a.Car.DisplayName(), std::move(view)});
  }
  return v;
}

// Fills in just the two fields a caller has at hand, which lets earned badges and next goals, a
// different type, share one naming path. Tier and id are left unset, so a name can't depend on
// them here.
std::string badgeName(const i18n::Localizer& loc, std::string_view series, int64_t threshold) {
  Badge b;
  b.Series = std::string(series);
  b.Threshold = threshold;
  return achievements::DisplayName(loc, b);
}

// The label and the bar width come from the same integer: a Pct of 42 prints "42%" and
// "width:42.00%". fmt writes a decimal point whatever the process locale, as CSS requires.
void achvNextBar(web::Html& h, const i18n::Localizer& loc, const Progress& p) {
  h.el("div", {{"class", "achv-next"}}, [&] {
    h.el("div", {{"class", "achv-next__head"}}, [&] {
      h.el("span", {{"class", "achv-next__label"}},
           loc.T("achv.next_goal") + ": " + badgeName(loc, p.Series, p.Threshold));
      h.el("span", {{"class", "achv-next__pct"}}, std::to_string(p.Pct) + "%");
    });
    h.el("div", {{"class", "achv-bar"}}, [&] {
      h.el("div", {{"class", "achv-bar__fill"}, {"style", fmt::format("width:{:.2f}%", double(p.Pct))}});
    });
  });
}

// The heading is drawn even when both lists are empty; callers leave out the block of an empty
// view themselves.
void trophyBlock(web::Html& h, const i18n::Localizer& loc, std::string_view title, std::string_view icon,
                 const std::vector<Badge>& earned, const std::optional<Progress>& next, bool wide) {
  h.el("section", {{"class", wide ? "panel achv-block achv-block--wide" : "panel achv-block"}}, [&] {
    h.el("div", {{"class", "achv-block__head"}}, [&] {
      web::Icon(h, icon);
      h.el("h2", {{"class", "achv-block__title"}}, title);
    });
    if (!earned.empty())
      h.el("ul", {{"class", "achv-list"}}, [&] {
        for (const auto& b : earned)
          h.el("li", {{"class", b.Kind == achievements::KindStatus ? "achv-item achv-item--status" : "achv-item"}},
               [&] {
                 h.el("span", {{"class", "achv-item__icon"}}, [&] { web::Icon(h, b.Icon); });
                 h.el("span", {{"class", "achv-item__body"}}, [&] {
                   h.el("span", {{"class", "achv-item__name"}}, badgeName(loc, b.Series, b.Threshold));
                   // Status badges are not stored by the evaluation and so normally have no row
                   // and no date; the same holds for a milestone the service has not recorded yet.
                   if (b.UnlockedAt != model::Time{})
                     h.el("span", {{"class", "achv-item__date"}},
                          loc.Tf("achv.earned_on", {{"date", dayText(loc, b.UnlockedAt)}}));
                 });
               });
      });
    if (next) achvNextBar(h, loc, *next);
  });
}

void AchievementsContent(web::Html& h, const i18n::Localizer& loc, const TrophyView& v) {
  h.el("div", {{"class", "achv-page"}}, [&] {
    h.el("p", {{"class", "achv-page__intro"}}, loc.T("achv.trophy.intro"));
    if (v.Empty()) {
      h.el("div", {{"class", "achv-empty"}}, [&] {
        web::Icon(h, "trophy");
        h.el("p", {}, loc.T("achv.trophy.empty"));
      });
      // Leaves the inner lambda only; the surrounding page element is still closed by its own el
      // call.
      return;
    }
    // A fleet view can be empty while vehicles have badges, and the reverse, so each part is
    // tested separately and the fleet comes first.
    if (!v.Fleet.Empty()) trophyBlock(h, loc, loc.T("achv.trophy.fleet"), "car", v.Fleet.Earned, v.Fleet.Next, true);
    for (const auto& c : v.Cars) trophyBlock(h, loc, c.Name, "car-front", c.View.Earned, c.View.Next, false);
  });
}

void achvChip(web::Html& h, const i18n::Localizer& loc, const Badge& b) {
  // Built once for both uses: the visible label and the title, which still gives the full name
  // where the label is cut short.
  const std::string name = badgeName(loc, b.Series, b.Threshold);
  h.el("span",
       {{"class", b.Kind == achievements::KindStatus ? "achv-chip achv-chip--status" : "achv-chip"}, {"title", name}},
       [&] {
         h.el("span", {{"class", "achv-chip__medal"}}, [&] { web::Icon(h, b.Icon); });
         h.el("span", {{"class", "achv-chip__label"}}, name);
       });
}

void achievementStrip(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a) {
  auto view = achievements::CarView(a);
  // Same rule and same order as in BuildTrophy: the goal goes first, then the emptiness test
  // decides whether anything is drawn. No stored rows are read here, so the chips carry no dates.
  if (a.HasLeftGarage()) view.Next.reset();
  if (view.Empty()) return;
  h.el("div", {{"class", "achv-strip"}}, [&] {
    h.el("p", {{"class", "eyebrow achv-strip__eyebrow"}}, loc.T("achv.strip.title"));
    if (!view.Earned.empty())
      h.el("div", {{"class", "achv-chips"}}, [&] {
        for (const auto& b : view.Earned) achvChip(h, loc, b);
      });
    if (view.Next) achvNextBar(h, loc, *view.Next);
  });
}

// Adapts the strip to the panel signature. The analysis pointer is dereferenced without a test, so
// the page must supply one.
ledger::CarPanel achievementStripPanel() {
  return [](web::Html& h, const ledger::CarDetailInput& in) { achievementStrip(h, in.loc, *in.analysis); };
}

std::string toastActionLabel(const i18n::Localizer& loc, std::string_view carID) {
  return loc.T(carID.empty() ? "achv.toast.view" : "achv.toast.share");
}

std::string toastActionExpr(std::string_view carID) {
  if (carID.empty()) return "window.location='/auszeichnungen'";
  // The id lands inside a single-quoted script string, hence the escaping for that context. An id
  // "c7" gives @post('/api/cars/c7/story?focus=meilenstein').
  return "@post('/api/cars/" + web::jsStringBody(carID) + "/story?focus=meilenstein')";
}

void AchievementToast(web::Html& h, const i18n::Localizer& loc, const Badge& b, std::string_view carID) {
  ui::LocText text(loc);
  web::Toast(h,
             {.ID = "achv-toast-" + b.ID + "-" + std::string(carID),
              .Text = loc.Tf("achv.toast.unlocked", {{"name", badgeName(loc, b.Series, b.Threshold)}}),
              .Icon = b.Icon,
              .ActionLabel = toastActionLabel(loc, carID),
              .ActionExpr = toastActionExpr(carID)},
             text);
}

}  // namespace movantra::features::achievements
