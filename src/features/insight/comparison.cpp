/*
 * Renders the comparison page as HTML: a sort form, a row of cost toggles and one linked card per
 * vehicle, split by vehicle group when more than one group occurs. ComparisonSection drives the
 * rest and passes the same view options to the filters, the grouping and the cards, so all of them
 * reflect one state. No state is kept between requests; sorting and toggles travel in links and
 * form fields. Vehicles arrive already ordered, and that order is kept on the page, while ranks
 * are worked out afresh within each group once there are at least two.
 */
#include "features/insight/comparison.hpp"

#include <algorithm>
#include <map>

#include "views/breakdown.hpp"
#include "views/format.hpp"
#include "views/photos.hpp"
#include "web/widgets.hpp"

namespace movantra::features::insight {

namespace {

// A vehicle without a group falls in with those stored explicitly as "car", so both share one
// heading and one ranking.
std::string groupKey(const model::Car& car) { return car.VehicleGroup.empty() ? "car" : car.VehicleGroup; }

// Spelling used for the flags that the sort form sends as hidden fields.
const char* boolText(bool b) { return b ? "true" : "false"; }

struct SortOption {
  std::string_view value;
  std::string_view label;
};
// The value is sent as sort_field and the label is a translation key. The array order is the order
// in the drop-down.
constexpr SortOption kSortOptions[] = {
    {"all_in", "comparison.sort.all_in"},
    {"total_cost", "comparison.sort.total_cost"},
    {"buy_price", "comparison.sort.buy_price"},
    {"cost_per_day", "comparison.sort.cost_per_day"},
    {"km_driven", "comparison.sort.km_driven"},
    {"years_held", "comparison.sort.years_held"},
    {"service_total", "comparison.sort.service_total"},
    {"repair_total", "comparison.sort.repair_total"},
};

// An empty field and "adj_total_per_km" both count as "all_in", so the drop-down marks that entry
// although the field differs from its value. Other fields must match exactly.
bool optionSelected(std::string_view option, std::string_view field) {
  if (option == "all_in") return field == "all_in" || field == "adj_total_per_km" || field.empty();
  return option == field;
}

// The whole card is one link, opened by hand here and closed by the last statement, so an early
// return in between would leave the tag open. The rank is read from ref, so it must be set before
// the call.
void card(web::Html& h, const i18n::Localizer& loc, const views::CarRef& ref, const views::ViewOpts& opts) {
  const model::CarAnalysis& a = *ref;
  const model::Car& car = a.Car;
  const bool winner = ref.Rank == 1;
  std::string href = "/fahrzeug/" + car.ID;
  h.open("a", {{"class", winner ? "cmp-card cmp-card--winner" : "cmp-card"},
               {"href", web::url(href)},
               {"style", views::cardTransition(car)}});
  h.el("div", {{"class", "cmp-card__media"}}, [&] {
    if (!car.PhotoUpdatedAt) {
      h.el("div", {{"class", "cmp-card__img cmp-card__img--ph"}},
           [&] { web::IconClass(h, views::categoryIcon(car), "icon--xl"); });
    } else {
      // The version parameter is derived from the photo's timestamp, so the address can change
      // with the photo instead of hitting a stale browser cache entry.
      std::string src = "/api/cars/" + car.ID + "/photo/medium?v=" + views::photoVersion(car.PhotoUpdatedAt);
      h.voidEl("img", {{"class", "cmp-card__img"},
                       {"src", web::url(src)},
                       {"srcset", views::carPhotoSrcset(car.ID, car.PhotoUpdatedAt)},
                       {"sizes", "auto, (max-width: 640px) 92vw, (max-width: 1024px) 45vw, 280px"},
                       {"alt", car.DisplayName()},
                       {"loading", "lazy"}});
    }
    h.el("span", {{"class", "cmp-card__rank"}}, [&] {
      if (winner) web::Icon(h, "trophy");
      else h.text(std::to_string(ref.Rank));
    });
    h.el("div", {{"class", "cmp-card__title"}}, car.DisplayName());
  });
  // One breakdown under the current toggles feeds the headline, the bar and the legend, so their
  // figures belong together. Group ranks come from ComparisonTotalPerKm instead; a change to one
  // calculation has to be matched in the other, or rank and printed cost drift apart.
  const views::CostBar bar = views::costBreakdown(views::breakdownOptsFrom(opts), a);
  h.el("div", {{"class", "cmp-card__metrics"}}, [&] {
    h.el("div", {{"class", "cmp-hero"}}, [&] {
      // A total below zero means the vehicle gained more than it cost and gets the gain style;
      // exactly zero keeps the normal one.
      h.el("span", {{"class", bar.Total < 0 ? "cmp-hero__val cmp-hero__val--gain" : "cmp-hero__val"}},
           views::formatFloat(loc, bar.Total, 3));
      h.text(" ");
      h.el("span", {{"class", "cmp-hero__unit"}}, loc.T("comparison.all_in"));
      if (bar.PerMonth > 0)
        h.el("span", {{"class", "cmp-hero__month"}},
             loc.Tf("comparison.per_month", {{"V", views::formatCHF(loc, bar.PerMonth, 0)}}));
      if (bar.Appreciation > 0)
        h.el("span", {{"class", "cmp-hero__gain"}},
             loc.Tf("comparison.appreciation_offset", {{"V", views::formatFloat(loc, bar.Appreciation, 3)}}));
    });
    // Hidden from screen readers because the legend below gives the same segments as text.
    // Segments without a positive share are left out here but still listed in the legend.
    h.el("div", {{"class", "cmp-bar"}, {"aria-hidden", "true"}}, [&] {
      for (const auto& seg : bar.Segs)
        if (seg.Pct > 0)
          h.el("span", {{"class", "cmp-bar__seg cmp-seg--" + seg.Key}, {"style", views::cssWidth(seg.Pct)}});
    });
    h.el("ul", {{"class", "cmp-legend"}}, [&] {
      for (const auto& seg : bar.Segs)
        h.el("li", {{"class", "cmp-legend__item"}}, [&] {
          h.el("span", {{"class", "cmp-legend__dot cmp-seg--" + seg.Key}});
          h.el("span", {{"class", "cmp-legend__lbl"}}, loc.T("comparison.seg." + seg.Key));
          h.el("span", {{"class", "cmp-legend__val"}}, views::formatFloat(loc, seg.Val, 3));
        });
    });
  });
  char years[32];
  // One decimal is kept, so 3.27 years prints as "3.3".
  std::snprintf(years, sizeof years, "%.1f", a.YearsHeld);
  h.el("div", {{"class", "cmp-card__foot"}},
       loc.Tf("comparison.card_footer", {{"Km", views::formatInt(loc, a.KmDriven)},
                                         {"Years", std::string(years)},
                                         {"Fix", views::formatCHF(loc, a.TaxPlusInsPerYear(), 0)}}));
  h.close("a");
}

}  // namespace

// Groups appear in the order their first vehicle has in cars. Works on copies, so the caller's
// ranks stay untouched. The result always holds at least one group, even for an empty list.
std::vector<VergleichGroup> groupByVehicleGroup(const i18n::Localizer& loc, const views::CarOrder& cars,
                                                const views::ViewOpts& opts) {
  std::vector<std::string> order;
  std::map<std::string, views::CarOrder> byKey;
  for (const auto& ref : cars) {
    std::string key = groupKey(ref->Car);
    // try_emplace reports whether the key is new; the separate order list is needed because the
    // map itself sorts by key.
    auto [it, fresh] = byKey.try_emplace(key);
    if (fresh) order.push_back(key);
    it->second.push_back(ref);
  }
  std::vector<VergleichGroup> out;
  // With a single group the incoming order and ranks are passed on unchanged; an empty list yields
  // one empty "car" group.
  if (order.size() < 2) {
    std::string key = order.empty() ? "car" : order.front();
    out.push_back({key, views::vehicleGroupLabel(loc, key), cars});
    return out;
  }
  for (const auto& key : order) {
    views::CarOrder group = std::move(byKey[key]);
    std::vector<std::pair<std::size_t, double>> pairs;
    // Pairs each vehicle's position with its cost, so that sorting the pairs leaves the display
    // order alone.
    for (std::size_t i = 0; i < group.size(); ++i) pairs.emplace_back(i, views::ComparisonTotalPerKm(opts, *group[i]));
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
    // Only Rank is written. Costs of 0.50, 0.30 and 0.30 give ranks 3, 1 and 2: the cheapest is
    // first, and a tie is split by incoming order.
    for (std::size_t pos = 0; pos < pairs.size(); ++pos) group[pairs[pos].first].Rank = int64_t(pos) + 1;
    out.push_back({key, views::vehicleGroupLabel(loc, key), std::move(group)});
  }
  return out;
}

void comparisonCards(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars,
                     const views::ViewOpts& opts) {
  h.el("div", {{"class", "comparison-cards"}}, [&] {
    for (const auto& ref : cars) card(h, loc, ref, opts);
  });
}

// Each toggle is a plain link to the page with that one option flipped, so it works by navigation
// and keeps the other options and the chart.
void ComparisonFilters(web::Html& h, const i18n::Localizer& loc, const views::ViewOpts& opts, std::string_view chart) {
  std::string label = loc.T("comparison.filters.label");
  h.el("div", {{"class", "cmp-filters"}, {"role", "group"}, {"aria-label", label}}, [&] {
    h.el("span", {{"class", "cmp-filters__label eyebrow"}}, label);
    h.text(" ");
    for (const auto& row : views::segmentToggles) {
      const bool on = views::On(opts, row.Key);
      // The same cmp-seg class marks the bar and legend segments on the cards, tying a filter to
      // its segment.
      std::string cls = "cmp-filter cmp-seg--" + std::string(row.Segment);
      if (!on) cls += " cmp-filter--off";
      std::string href = views::toggleURL("/vergleich", opts, chart, row.Key);
      // A link has no pressed state: its name says whether the costs are in.
      std::string name = loc.T("comparison.seg." + std::string(row.Segment));
      h.el("a",
           {{"class", cls},
            {"title", views::toggleTitle(loc, row, on)},
            {"aria-label", name + ", " + loc.T(on ? "toggle.hint.on" : "toggle.hint.off")},
            {"href", web::url(href)}},
           [&] {
             h.el("span", {{"class", "cmp-filter__dot"}, {"aria-hidden", "true"}});
             h.text(" ");
             h.el("span", {{"class", "cmp-filter__lbl"}}, name);
           });
    }
  });
}

void ComparisonSection(web::Html& h, const i18n::Localizer& loc, const views::CarOrder& cars,
                       const views::ViewOpts& opts, std::string_view chart) {
  // Counts vehicles across all groups. Two vehicles in different groups pass, and each then ranks
  // first in its own group and shows the trophy.
  if (cars.size() < 2) {
    h.el("div", {{"class", "section-hint"}}, loc.T("comparison.needs_two_cars"));
    return;
  }
  h.open("div", {{"id", "comparison-panel"}, {"class", "comparison-panel"}});
  h.el("div", {{"class", "section-head comparison-sort-bar"}}, [&] {
    h.el("div", {{"class", "section-head__titles"}}, [&] {
      h.el("p", {{"class", "eyebrow"}}, views::comparisonScope(loc, opts));
      h.el("h2", {{"class", "section-head__title"}}, views::comparisonMetricLabel(loc, opts.SortField));
    });
    h.el("form", {{"class", "comparison-sort-controls"}, {"method", "get"}, {"action", web::url("/vergleich")}}, [&] {
      // Submitting a GET form replaces the query string with its fields, so any state not repeated
      // as a hidden input would be lost on a sort change. sort_field is absent here because the
      // select supplies it.
      auto hidden = [&](std::string_view name, std::string_view value) {
        h.voidEl("input", {{"type", "hidden"}, {"name", name}, {"value", value}});
      };
      hidden("chart", chart);
      hidden("sort_desc", boolText(opts.SortDesc));
      for (const auto& row : views::segmentToggles) hidden(row.Key, boolText(views::On(opts, row.Key)));
      hidden("list_sort_field", opts.ListSortField);
      hidden("list_sort_desc", boolText(opts.ListSortDesc));
      h.el("span", {{"class", "sort-select-label eyebrow"}}, loc.T("comparison.sort_by"));
      const std::string sortBy = loc.T("comparison.sort_by");
      h.el("select",
           {{"class", "sort-select"},
            {"name", "sort_field"},
            {"aria-label", sortBy},
            {"data-on-change", "evt.target.form.submit()"}},
           [&] {
             for (const auto& o : kSortOptions)
               h.el("option",
                    {{"value", o.value}, web::when(optionSelected(o.value, opts.SortField), web::flag("selected"))},
                    loc.T(o.label));
           });
      // A copy with only the direction flipped builds the link. The icon shows the current
      // direction, not the one the link leads to: descending shows chevron-down and links to
      // ascending.
      views::ViewOpts reversed = opts;
      reversed.SortDesc = !opts.SortDesc;
      std::string href = views::sectionURL("/vergleich", reversed, chart);
      h.el("a", {{"class", "btn btn--icon sort-dir-btn"}, {"title", loc.T("comparison.reverse_sort")},
                 {"href", web::url(href)}},
           [&] { web::Icon(h, opts.SortDesc ? "chevron-down" : "chevron-up"); });
    });
  });
  ComparisonFilters(h, loc, opts, chart);
  auto groups = groupByVehicleGroup(loc, cars, opts);
  // A lone group needs no heading. front() is valid because the grouping never returns an empty
  // list.
  if (groups.size() == 1) {
    comparisonCards(h, loc, groups.front().cars, opts);
  } else {
    for (const auto& g : groups)
      h.el("div", {{"class", "comparison-group"}}, [&] {
        h.el("h3", {{"class", "comparison-group__heading"}}, [&] {
          web::IconClass(h, views::vehicleGroupIcon(g.group), "icon--lg");
          h.text(" ");
          h.text(g.label);
        });
        comparisonCards(h, loc, g.cars, opts);
      });
  }
  h.close("div");
}

}  // namespace movantra::features::insight
