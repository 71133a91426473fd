/*
 * Renders a vehicle's recorded damages as a panel and prepares the data for it. carImpairmentPanel
 * asks UnlinkedDamageEntries for repairs still to be recorded and BuildImpairmentRows for the
 * table, which in turn words each effect through ImpairmentHaircutText. The analysis is only read.
 * The caller passes the date, so the effects in one table share the same "now". Both list builders
 * walk their source lists backwards and do not sort, so the order shown depends on how the
 * analysis stores them.
 */
#include "features/cardetail/impairments.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "features/cardetail/value_modals.hpp"
#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "views/format.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::cardetail {

namespace ds = web::ds;
using model::CarAnalysis;
using web::Html;

// The haircut is a fraction of the residual value: 0.04 is shown as 4, without decimals. The
// negated test also sends a NaN to the "no effect" text, which a plain "<= 0" would let through.
std::string ImpairmentHaircutText(const i18n::Localizer& loc, const model::ValueImpairment& imp, model::Time now) {
  const double haircut = imp.EffectiveHaircut(now);
  if (!(haircut > 0)) return loc.T("cardetail.impairment.no_effect");
  return loc.Tf("cardetail.impairment.current_effect", {{"Pct", views::formatFloat(loc, haircut * 100, 0)}});
}

std::vector<ImpairmentRow> BuildImpairmentRows(const i18n::Localizer& loc, const CarAnalysis& a, model::Time now) {
  const i18n::Formatter f(loc.locale());
  std::vector<ImpairmentRow> rows;
  // Newest first holds only while ValueImpairments is stored oldest first, with later-created ones
  // last on the same date.
  for (auto it = a.ValueImpairments.rbegin(); it != a.ValueImpairments.rend(); ++it) {
    const auto& imp = *it;
    // floor, unlike a truncating cast, keeps a time before 1970 on its own day. A missing odometer
    // reading becomes a dash, while a recorded 0 still prints as "0 km".
    rows.push_back(
        {.ID = imp.ID,
         .DateText = f.Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(imp.OccurredOn)}),
         .KmText = imp.OdometerKm ? views::formatThousands(loc, *imp.OdometerKm) + " km" : "\u2013",
         .KindLabel = i18n::ImpairmentKindLabel(loc, imp.Kind),
         .SeverityLabel = i18n::ImpairmentSeverityLabel(loc, imp.Severity),
         .EffectText = ImpairmentHaircutText(loc, imp, now),
         .Repaired = imp.Repaired,
         .Note = imp.Note});
  }
  return rows;
}

// Works in two passes: first the entry IDs that impairments name, then the entries themselves
// against that set. The result holds copies, so it stays valid independently of the analysis.
std::vector<model::Entry> UnlinkedDamageEntries(const CarAnalysis& a) {
  std::set<std::string, std::less<>> linked;
  // An impairment recorded without an entry has no ID or an empty one and links nothing. Several
  // impairments naming one entry collapse into a single element.
  for (const auto& imp : a.ValueImpairments)
    if (imp.EntryID && !imp.EntryID->empty()) linked.insert(*imp.EntryID);
  std::vector<model::Entry> out;
  for (auto it = a.Entries.rbegin(); it != a.Entries.rend(); ++it) {
    const auto& e = *it;
    // One matching position or service item is enough, and an entry with several of them is still
    // returned once.
    const bool damage =
        std::any_of(e.Positions.begin(), e.Positions.end(), [](const auto& p) { return p.Reason == "damage"; }) ||
        std::any_of(e.ServiceItems.begin(), e.ServiceItems.end(), [](const auto& t) { return t.Reason == "damage"; });
    if (damage && !linked.contains(e.ID)) out.push_back(e);
  }
  return out;
}

void carImpairmentPanel(Html& h, const i18n::Localizer& loc, const CarAnalysis& a, model::Time now) {
  const std::string& id = a.Car.ID;
  const bool edit = a.CanEdit();
  h.el("section", {{"class", "panel impairment-panel"}}, [&] {
    h.el("div", {{"class", "section-head"}}, [&] {
      h.el("div", {{"class", "section-head__titles"}}, [&] {
        h.el("p", {{"class", "eyebrow"}}, loc.T("cardetail.impairment.eyebrow"));
        h.el("h3", {{"class", "section-head__title"}}, loc.T("cardetail.impairment.title"));
      });
      if (edit)
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--sm btn--soft"},
              {"title", loc.T("cardetail.impairment.add_title")},
              ds::ActionAttrs("addimpair_" + id, ds::post("/api/cars/" + id + "/impairments/new"))},
             [&] {
               web::Icon(h, "plus");
               h.text(" ").text(loc.T("cardetail.impairment.add_label"));
             });
    });
    // Suggestions are worked out for editors only. One disappears at the next rendering after an
    // impairment names its entry.
    if (edit)
      for (const auto& e : UnlinkedDamageEntries(a))
        h.el("div", {{"class", "callout callout--info impairment-suggest"}}, [&] {
          h.el("p", {{"class", "impairment-suggest__title"}}, loc.T("cardetail.impairment.suggest_title"));
          h.el("p", {{"class", "impairment-suggest__text"}},
               loc.Tf("cardetail.impairment.suggest_text", {{"Desc", e.Description}}));
          // The entry ID is part of the action name, which keeps it distinct from the head
          // button's and from the other suggestions'.
          h.el("button",
               {{"type", "button"},
                {"class", "btn btn--primary btn--sm"},
                ds::ActionAttrs("addimpair_" + id + "_" + e.ID,
                                ds::post("/api/cars/" + id + "/impairments/new?entry=" + e.ID))},
               [&] {
                 web::Icon(h, "plus");
                 h.text(" ").text(loc.T("cardetail.impairment.suggest_cta"));
               });
        });
    const auto rows = BuildImpairmentRows(loc, a, now);
    if (rows.empty()) {
      h.el("p", {{"class", "section-hint"}}, loc.T("cardetail.impairment.empty_hint"));
      // Leaves only the section's lambda, so the table and the disclaimer below are skipped
      // together.
      return;
    }
    h.el("div", {{"class", "table-scroll"}}, [&] {
      h.el("table", {{"class", "entry-table entry-table--stack"}}, [&] {
        h.el("thead", {}, [&] {
          h.el("tr", {}, [&] {
            h.el("th", {{"scope", "col"}}, loc.T("table.th.date"));
            h.el("th", {{"scope", "col"}}, "km");
            h.el("th", {{"scope", "col"}}, loc.T("cardetail.impairment.th_kind"));
            h.el("th", {{"scope", "col"}}, loc.T("cardetail.impairment.th_severity"));
            h.el("th", {{"scope", "col"}}, loc.T("cardetail.impairment.th_effect"));
            h.el("th", {{"scope", "col"}}, [&] { h.el("span", {{"class", "sr-only"}}, loc.T("table.th.actions")); });
          });
        });
        h.el("tbody", {}, [&] {
          for (const auto& r : rows)
            h.el("tr", {{"class", "entry-row"}}, [&] {
              h.el("td", {}, r.DateText);
              h.el("td", {}, r.KmText);
              h.el("td", {}, [&] {
                h.text(r.KindLabel);
                if (!r.Repaired)
                  h.el("span", {{"class", "form-hint"}}, " \xC2\xB7 " + loc.T("cardetail.impairment.unrepaired"));
                if (!r.Note.empty()) h.el("div", {{"class", "form-hint"}}, r.Note);
              });
              h.el("td", {}, r.SeverityLabel);
              h.el("td", {}, r.EffectText);
              // The cell is written for viewers too, since the head has six columns in either
              // case.
              h.el("td", {{"class", "entry-actions"}}, [&] {
                if (edit) cardetail::ImpairmentRowActions(h, loc, r.ID);
              });
            });
        });
      });
    });
    h.el("p", {{"class", "section-hint"}}, loc.T("cardetail.impairment.disclaimer"));
  });
}

}  // namespace movantra::features::cardetail
