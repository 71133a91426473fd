// The maintenance tab and its tyre sets card.
#include "features/maintenance/tab.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "features/maintenance/modals.hpp"
#include "i18n/format.hpp"
#include "i18n/i18n.hpp"
#include "i18n/labels.hpp"
#include "reminders/reminders.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::maintenance {

namespace ds = web::ds;

namespace {

// Stands in a table cell wherever a value is not known.
constexpr std::string_view kDash = "\u2013";

// Only changes the type of the time and cuts it to whole seconds; no time zone is applied, so a
// date kept as midnight does not slip to the day before. Floor rounds down for times before 1970
// as well.
std::chrono::local_seconds localDay(model::Time t) {
  return std::chrono::local_seconds{std::chrono::floor<std::chrono::seconds>(t).time_since_epoch()};
}

// The digits are grouped as the request's language wants; the unit is the same in every language.
std::string kmText(const http::Request& ctx, int64_t km) { return i18n::FormatterFromCtx(ctx).Int(km) + " km"; }

// The age status by months: 72 and more overdue, 60 and more soon.
std::string ageStatus(double months) {
  // The higher limit has to be tested first, or nothing would ever be overdue: 72 gives "overdue",
  // 71.9 "soon" and 59.9 "ok".
  if (months >= 72) return "overdue";
  if (months >= 60) return "soon";
  return "ok";
}

std::string statusClass(std::string_view status) { return reminders::reminderStatusClass(status); }

}  // namespace

// A limit of 0 or less means there is none and is left out: 0 km with 12 months gives "12 Mt.",
// and 0 with 0 gives the dash.
std::string everyText(const http::Request& ctx, int64_t km, int64_t months) {
  std::vector<std::string> parts;
  if (km > 0) parts.push_back(kmText(ctx, km));
  // The abbreviation is the German one in every language.
  if (months > 0) parts.push_back(fmt::format("{} Mt.", months));
  // Must come before the join, which reads parts[1] whenever the size is not 1.
  if (parts.empty()) return std::string(kDash);
  return parts.size() == 1 ? parts[0] : parts[0] + " \u00b7 " + parts[1];
}

// The flags decide, not the values: a known reading of 0 prints "0 km", while an unknown one is
// left out whatever km holds. The text for neither is German in every language.
std::string lastDoneText(const http::Request& ctx, int64_t km, bool kmKnown, model::Time date, bool dateKnown) {
  std::vector<std::string> parts;
  if (kmKnown) parts.push_back(kmText(ctx, km));
  if (dateKnown) parts.push_back(i18n::FormatterFromCtx(ctx).Date(localDay(date)));
  if (parts.empty()) return "nicht erfasst";
  return parts.size() == 1 ? parts[0] : parts[0] + " \u00b7 " + parts[1];
}

// Builds one row for each effective interval: what is due how often, when it was last done and,
// where there is enough to go on, what comes next with a status. The order is that of
// effectiveIntervals.
std::vector<IntervalRow> CarIntervalRows(const http::Request& ctx, const model::CarAnalysis& a, model::Time now) {
  auto loc = i18n::FromCtx(ctx);
  // Both values belong to the vehicle and not to an interval, so they are worked out once before
  // the loop.
  double daily = reminders::dailyDistance(a);
  double factor = reminders::drivingStyleFactor(a.Car.DrivingStyle);
  std::vector<IntervalRow> out;
  for (const auto& iv : reminders::effectiveIntervals(a)) {
    IntervalRow row;
    row.ID = iv.id;
    row.Item = iv.item;
    row.Label = i18n::ServiceItemLabel(loc, iv.item);
    row.EveryText = everyText(ctx, iv.everyKm, iv.everyMonths);
    // An interval without an ID has no row in the database; the table then offers no edit or
    // delete for it.
    row.Stored = !iv.id.empty();
    auto last = reminders::intervalLastDone(a, iv);
    row.LastDoneText = lastDoneText(ctx, last.km, last.kmKnown, last.date, last.dateKnown);
    // With neither a last service nor a stated due point there is nothing to count from. The row
    // is still listed, with an empty detail and status.
    if (last.kmKnown || last.dateKnown || iv.hasStatedDue()) {
      // Driving style scales the distance and leaves the months alone: 15000 km at a factor of
      // 0.75 is reckoned as 11250, with fractions cut off. The interval column keeps showing the
      // unscaled 15000. An interval without a distance limit stays at 0.
      int64_t scaled = iv.everyKm > 0 ? static_cast<int64_t>(static_cast<double>(iv.everyKm) * factor) : 0;
      // The horizon may come back empty; detail and status then stay empty as well.
      if (auto h = reminders::serviceHorizonFor(ctx, iv.item, scaled, iv.everyMonths, last.km, last.kmKnown,
                                                last.dateKnown, daily, iv, last.date, a.KmEnd, now)) {
        row.Detail = h->detail;
        row.Status = reminders::reminderStatus(ctx, h->days);
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

// ---- tyre sets

TyreAge tyreAgeDisplay(const http::Request& ctx, model::Time now, const model::TyreSet& s) {
  // The order of these cases matters: a set without an age, or one marked as made before 2000, is
  // answered before AgeMonths is asked. The second is overdue without any count of months.
  if (!s.HasAge) return {std::string(kDash), "unknown"};
  if (s.AgePreTwoK) return {i18n::T(ctx, "cardetail.tyres.age_pre2000"), "overdue"};
  double months = s.AgeMonths(now);
  // The text is rounded to years but the status uses the exact months, so the two can seem to
  // differ: 70 months reads as 6 years (5.83 rounded) and is still "soon", because overdue begins
  // at 72. Below 12 months a separate text avoids a rounded 0.
  std::string text = months < 12 ? i18n::T(ctx, "cardetail.tyres.age_lt1")
                                 : i18n::Tf(ctx, "cardetail.tyres.age_years",
                                            {{"N", static_cast<int64_t>(std::round(months / 12))}});
  // An age not taken from the DOT code is marked as counted from the purchase, since the tyres may
  // be older than that.
  if (!s.AgeFromDOT) text += " (" + i18n::T(ctx, "cardetail.tyres.age_purchase_note") + ")";
  return {text, ageStatus(months)};
}

std::string tyreTreadDisplay(const http::Request& ctx, const model::TyreSet& s) {
  // Written as a negated comparison so that NaN ends in the dash too, along with 0 and negative
  // depths.
  if (!(s.LastTreadMm > 0)) return std::string(kDash);
  // A decimal point in every language.
  std::string text = fmt::format("{:.1f} mm", s.LastTreadMm);
  // The remaining distance is added only when the wear is known and the projection is above 0;
  // otherwise the depth stands alone.
  if (s.WearKnown && s.ProjectedRemainingKm > 0)
    text += " \u00b7 " + i18n::Tf(ctx, "cardetail.tyres.tread_remaining",
                                  {{"Km", i18n::FormatterFromCtx(ctx).Int(s.ProjectedRemainingKm)}});
  return text;
}

// Derives the sets from the entries and decides whether the card is worth showing. With shown
// false the rows stay empty, and tyreSetsCard writes nothing.
TyreSetsView CarTyreSets(const http::Request& ctx, const model::CarAnalysis& a, model::Time now) {
  TyreSetsView v;
  auto sets = model::DeriveTyreSets(a.Entries, a.KmEnd);
  if (sets.empty()) return v;
  // Looks for a seasonal swap among the service items of every entry, because a swap may be
  // recorded while only one set can be derived.
  bool swapped = std::any_of(a.Entries.begin(), a.Entries.end(), [](const model::Entry& e) {
    return std::any_of(e.ServiceItems.begin(), e.ServiceItems.end(),
                       [](const model::ServiceItemTag& t) { return t.Item == "seasonal_swap"; });
  });
  // A single set that was never swapped tells the user little, so the card stays away. Two sets,
  // or one set with a recorded swap, bring it up.
  if (sets.size() < 2 && !swapped) return v;
  v.shown = true;
  for (const auto& s : sets) {
    TyreSetRow r;
    r.Label = s.Label;
    r.Active = s.Active;
    r.StatusLabel = i18n::T(ctx, s.Active ? "cardetail.tyres.badge_mounted" : "cardetail.tyres.badge_stored");
    auto age = tyreAgeDisplay(ctx, now, s);
    r.AgeText = age.text;
    r.AgeStatus = age.status;
    // KmKnown keeps a set that has run 0 km apart from one whose distance is unknown, which gets
    // the dash.
    r.KmText = s.KmKnown ? i18n::Tf(ctx, "cardetail.tyres.km_value", {{"Km", i18n::FormatterFromCtx(ctx).Int(s.Km)}})
                         : std::string(kDash);
    r.TreadText = tyreTreadDisplay(ctx, s);
    v.rows.push_back(std::move(r));
  }
  return v;
}

void tyreSetsCard(web::Html& h, const http::Request& ctx, const model::CarAnalysis& a, model::Time now) {
  auto v = CarTyreSets(ctx, a, now);
  // Leaves before the heading is written, so a vehicle without a card shows no empty frame.
  if (!v.shown) return;
  h.el("div", {{"class", "wartung-radsaetze"}, {"style", "margin-top:1.5rem"}}, [&] {
    h.el("h4", {{"class", "section-head__title"}, {"style", "font-size:0.95rem;margin-bottom:0.6rem"}}, [&] {
      web::Icon(h, "disc");
      h.text(" ");
      h.el("span", {}, i18n::T(ctx, "cardetail.tyres.title"));
    });
    // The table scrolls sideways between phone and desktop widths: a region that takes the focus.
    const std::string region = i18n::T(ctx, "cardetail.tyres.title");
    h.el("div", {{"class", "table-scroll"}, {"tabindex", "0"}, {"role", "region"}, {"aria-label", region}}, [&] {
      // On a phone each set is a block of its own: the cells name their column.
      h.el("table", {{"class", "entry-table entry-table--stack"}}, [&] {
        // The texts serve twice, as column heads and as the data-label of the cells, which refer
        // to them by index. Reordering this array means changing the indices 1 to 4 below. Index 0
        // is not used as a label because the set's name heads its block.
        const std::string th[] = {i18n::T(ctx, "cardetail.tyres.th_set"), i18n::T(ctx, "cardetail.tyres.th_status"),
                                  i18n::T(ctx, "cardetail.tyres.th_age"), i18n::T(ctx, "cardetail.tyres.th_km"),
                                  i18n::T(ctx, "cardetail.tyres.th_tread")};
        h.el("thead", {}, [&] {
          h.el("tr", {}, [&] {
            for (const auto& label : th) h.el("th", {{"scope", "col"}}, label);
          });
        });
        h.el("tbody", {}, [&] {
          for (const auto& r : v.rows)
            h.el("tr", {{"class", "entry-row"}}, [&] {
              h.el("td", {{"class", "entry-desc entry-stack__head"}}, r.Label);
              h.el("td", {{"class", "entry-date"}, {"data-label", th[1]}},
                   [&] { h.el("span", {{"class", r.Active ? "badge badge--solid" : "badge"}}, r.StatusLabel); });
              h.el("td", {{"class", "entry-desc"}, {"data-label", th[2]}},
                   [&] { h.el("span", {{"class", statusClass(r.AgeStatus)}}, r.AgeText); });
              h.el("td", {{"class", "entry-date"}, {"data-label", th[3]}}, r.KmText);
              h.el("td", {{"class", "entry-date"}, {"data-label", th[4]}}, r.TreadText);
            });
        });
      });
    });
    h.el("p", {{"class", "form-hint"}}, i18n::T(ctx, "cardetail.tyres.hint"));
  });
}

// ---- the tab

namespace {

// The key identifies the button's action and ends in the vehicle's ID at each call; expr is the
// request expression to run.
void headerButton(web::Html& h, const http::Request& ctx, const std::string& key, const std::string& expr,
                  std::string_view icon, std::string_view titleKey, std::string_view labelKey) {
  h.el("button",
       {{"type", "button"},
        {"class", "btn btn--sm btn--soft"},
        {"title", i18n::T(ctx, titleKey)},
        ds::ActionAttrs(key, expr)},
       [&] {
         web::Icon(h, icon);
         h.text(" ");
         h.el("span", {}, i18n::T(ctx, labelKey));
       });
}

}  // namespace

// Writes the whole tab from top to bottom: header buttons, charts, interval table, tyre sets. The
// same now goes to the interval rows and the tyre ages, so both are judged at one moment.
void carMaintenancePanel(web::Html& h, const http::Request& ctx, const model::CarAnalysis& a,
                         const MaintenanceCharts& charts, model::Time now) {
  auto loc = i18n::FromCtx(ctx);
  const std::string& id = a.Car.ID;
  // Without stored intervals the panel offers the seed button and closes with a hint; both vanish
  // once the first interval is stored.
  bool stored = !a.ServiceIntervals.empty();
  h.el("section", {{"class", "panel"}}, [&] {
    h.el("div", {{"class", "section-head"}}, [&] {
      h.el("div", {{"class", "section-head__titles"}}, [&] {
        h.el("p", {{"class", "eyebrow"}}, i18n::T(ctx, "cardetail.tab.wartung"));
        h.el("h3", {{"class", "section-head__title"}}, i18n::T(ctx, "cardetail.wartung.title"));
      });
      h.el("div", {{"class", "journal-actions"}}, [&] {
        // A trailer gets no button for a tyre swap.
        if (!a.Car.IsTrailer())
          headerButton(h, ctx, "swap_" + id, ds::post("/api/cars/" + id + "/swap/new"), "refresh-cw",
                       "cardetail.swap.button_title", "cardetail.swap.button_label");
        if (!stored)
          headerButton(h, ctx, "seed_" + id, ds::post("/api/cars/" + id + "/intervals/seed"), "sparkles",
                       "cardetail.wartung.seed_title", "cardetail.wartung.seed_label");
        headerButton(h, ctx, "addinterval_" + id, ds::post("/api/cars/" + id + "/intervals/new"), "plus",
                     "cardetail.wartung.add_title", "cardetail.wartung.add_label");
      });
    });
    // Pointers, because a braced list of the functions themselves would copy them. A chart that
    // was not supplied is an empty function, and calling one would throw, hence the test.
    for (const auto* chart : {&charts.timeline, &charts.spendBySystem, &charts.reliability})
      if (*chart) (*chart)(h, ctx, a);
    h.el("div", {{"class", "table-scroll"}}, [&] {
      h.el("table", {{"class", "entry-table entry-table--stack"}}, [&] {
        // As in the tyre table, the cells take their data-label from here by index, so the order
        // is fixed. The actions column has its own head below, visible to screen readers only.
        const std::string th[] = {i18n::T(ctx, "cardetail.wartung.th_item"),
                                  i18n::T(ctx, "cardetail.fixkosten.th_interval"),
                                  i18n::T(ctx, "cardetail.wartung.th_last"), i18n::T(ctx, "cardetail.wartung.th_due")};
        h.el("thead", {}, [&] {
          h.el("tr", {}, [&] {
            for (const auto& label : th) h.el("th", {{"scope", "col"}}, label);
            h.el("th", {{"scope", "col"}, {"class", "th-actions"}},
                 [&] { h.el("span", {{"class", "visually-hidden"}}, i18n::T(ctx, "table.th.actions")); });
          });
        });
        h.el("tbody", {}, [&] {
          for (const auto& r : CarIntervalRows(ctx, a, now))
            h.el("tr", {{"class", "entry-row"}}, [&] {
              h.el("td", {{"class", "entry-desc entry-stack__head"}}, r.Label);
              h.el("td", {{"class", "entry-date"}, {"data-label", th[1]}}, r.EveryText);
              h.el("td", {{"class", "entry-date"}, {"data-label", th[2]}}, r.LastDoneText);
              // A row without a horizon gives an empty span here, as its detail and status were
              // never set.
              h.el("td", {{"class", "entry-desc entry-due"}, {"data-label", th[3]}},
                   [&] { h.el("span", {{"class", statusClass(r.Status)}}, r.Detail); });
              h.el("td", {{"class", "entry-actions entry-actions--view"}}, [&] {
                // This button names the vehicle and the item, not an interval ID, so it also works
                // for rows that are not stored. r.Item becomes part of the path and must be a
                // catalogue item, or the opener answers 400.
                if (a.CanEdit())
                  h.el("button",
                       {{"type", "button"},
                        {"class", "btn btn--icon btn--sm btn--quick"},
                        {"title", i18n::T(ctx, "cardetail.svcdone.button_title")},
                        ds::ActionAttrs("svcdone_" + id + "_" + r.Item,
                                        ds::post("/api/cars/" + id + "/service/" + r.Item + "/done/new"))},
                       [&] { web::Icon(h, "check"); });
                // Both buttons put the ID into their path, and only a stored row has one.
                if (r.Stored) maintenance::ServiceIntervalRowActions(h, loc, r.ID);
              });
            });
        });
      });
    });
    tyreSetsCard(h, ctx, a, now);
    if (!stored) h.el("p", {{"class", "form-hint"}}, i18n::T(ctx, "cardetail.wartung.hint_text"));
  });
}

}  // namespace movantra::features::maintenance

namespace movantra::features::maintenance {

// Wraps the panel in the form that the tab registry calls, with the charts moved into the closure
// so that they last as long as the tab. in.analysis must be set in either case.
ledger::CarPanel maintenancePanel(MaintenanceCharts charts) {
  return [charts = std::move(charts)](web::Html& h, const ledger::CarDetailInput& in) {
    if (in.req) return carMaintenancePanel(h, *in.req, *in.analysis, charts);
    // The panel takes its language from a request. When it is rendered without one, an empty
    // request carrying only the input's localizer stands in, and it lives just for this call.
    http::Request bare;
    i18n::WithLocalizer(bare, in.loc);
    carMaintenancePanel(h, bare, *in.analysis, charts);
  };
}

}  // namespace movantra::features::maintenance
