/*
 * Turns a car's analysis into the energy tab: a summary per energy stream, a log of fills and the
 * estimated gaps between them, and the dialog that adds or edits a fill. EnergyRows merges fills
 * and gaps into one date order, EnergyRowYears gives each row a year, and EnergyLog folds the
 * earlier years into bodies of their own, using the set of open years handed in by the caller.
 * Rows point into the analysis instead of copying it, so the analysis must outlive them. The
 * dialog starts from a JSON object of signals to which its inputs are bound by name.
 */
#include "features/journal/energy_tab.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "features/journal/entry_modals.hpp"
#include "features/carcharts/chargemix.hpp"
#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "views/format.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::journal {

using ojson = nlohmann::ordered_json;
namespace ds = web::ds;

namespace {

// Floors the time point to its day with no time zone conversion, as yearOf does, so the date shown
// in a row and the year it is filed under agree.
std::string energyDateText(const i18n::Localizer& loc, model::Time t) {
  return i18n::Formatter(loc.locale()).Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
}

// A stored quantity of 0 counts as none. FillUnitPriceText relies on this before it divides by the
// quantity.
bool hasQuantity(const model::Entry& e) { return e.Quantity && *e.Quantity != 0; }

bool isEnergyFill(const model::Entry& e) { return e.Category == "fuel" || e.Category == "electricity"; }

int yearOf(model::Time t) {
  return static_cast<int>(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)}.year());
}

// Uses the machine's local calendar, so the year changes at local midnight. tm_year counts from
// 1900: a value of 125 gives 2025.
int currentLocalYear() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

// A gap is placed by the date it ends, not by the date it starts. Kind decides which of the two
// pointers is read, so a row must have the pointer that matches its Kind.
model::Time rowDate(const EnergyRowItem& r) { return r.Kind == EnergyRowKind::Gap ? r.Gap->ToDate : r.Fill->Date; }

}  // namespace

// Returns copies in the order of the analysis, unsorted; the result may outlive the analysis,
// unlike the rows of EnergyRows.
std::vector<model::Entry> EnergyFills(const model::CarAnalysis& a) {
  std::vector<model::Entry> out;
  for (const auto& e : a.Entries)
    if (isEnergyFill(e)) out.push_back(e);
  return out;
}

bool HasEnergyFills(const model::CarAnalysis& a) { return std::ranges::any_of(a.Entries, isEnergyFill); }

// Oldest row first. The items hold pointers into a.Entries and the Gaps of its streams, so the
// analysis must stay alive and those vectors unchanged while the rows are in use; a temporary
// analysis would leave them dangling.
std::vector<EnergyRowItem> EnergyRows(const model::CarAnalysis& a) {
  std::vector<EnergyRowItem> rows;
  rows.reserve(a.Entries.size());
  for (const auto& e : a.Entries)
    if (isEnergyFill(e)) rows.push_back({.Kind = EnergyRowKind::Fill, .Fill = &e});
  for (const auto& s : a.EnergyStreams)
    for (const auto& g : s.Gaps) rows.push_back({.Kind = EnergyRowKind::Gap, .Gap = &g});
  std::stable_sort(rows.begin(), rows.end(), [](const EnergyRowItem& x, const EnergyRowItem& y) {
    auto dx = rowDate(x), dy = rowDate(y);
    // On an equal time the gap goes above the fill, because the gap covers the stretch that leads
    // up to it. Two rows of the same kind compare as equal and keep their order from the analysis,
    // thanks to the stable sort.
    if (dx == dy) return x.Kind == EnergyRowKind::Gap && y.Kind == EnergyRowKind::Fill;
    return dx < dy;
  });
  return rows;
}

// Shows whole units only: 45.2 L reads "45 L". A fill without a quantity shows a dash, not 0.
std::string FillQtyText(const model::Entry& e) {
  if (!hasQuantity(e)) return "\u2013";
  return fmt::format("{:.0f} {}", *e.Quantity, e.Unit);
}

// The price is derived from the amount and not stored: 90.00 for 50 L gives "1.80/L". The quantity
// check must come first, since a missing quantity cannot be dereferenced and a zero one would
// divide by zero.
std::string FillUnitPriceText(const model::Entry& e) {
  if (!hasQuantity(e)) return "\u2013";
  return fmt::format("{:.2f}/{}", e.Amount / *e.Quantity, e.Unit);
}

void FillRow(web::Html& h, const i18n::Localizer& loc, const model::Entry& e) {
  // For a single row. EnergyLog looks the label up once and calls the other overload, which spares
  // a lookup per row.
  FillRow(h, loc, e, loc.T("common.edit"));
}

// The button has no action of its own; it only carries the entry's ID, and the attributes on the
// log's outer element do the posting. A row drawn outside such an element therefore has a button
// that posts nothing by itself. The cells must match the seven columns of the EnergyLog header.
void FillRow(web::Html& h, const i18n::Localizer& loc, const model::Entry& e, const std::string& edit) {
  h.el("tr", {{"id", "entry-" + e.ID}, {"class", "entry-row"}}, [&] {
    h.el("td", {{"class", "entry-date"}}, energyDateText(loc, e.Date));
    h.el("td", {{"class", "entry-km"}}, views::formatThousands(loc, e.Km));
    h.el("td", {{"class", "entry-desc"}}, FillQtyText(e));
    h.el("td", {{"class", "entry-desc"}}, FillUnitPriceText(e));
    h.el("td", {{"class", "entry-amount"}}, views::formatCHF(loc, e.Amount, 2));
    h.el("td", {{"class", "entry-desc"}}, e.Description);
    h.el("td", {{"class", "entry-actions entry-actions--view"}}, [&] {
      h.el("button",
           {{"type", "button"},
            {"class", "btn btn--icon btn--primary"},
            {"title", edit},
            {"aria-label", edit},
            {ds::kRowID, e.ID}},
           [&] { web::Icon(h, "pencil"); });
    });
  });
}

// The spans add up to the seven columns of the log: 2 + 2 + 1 + 1 + 1. The row has neither an ID
// nor an edit button, because a gap is an estimate from the analysis and not a stored entry.
void GapRow(web::Html& h, const i18n::Localizer& loc, const model::EnergyGap& g) {
  h.el("tr", {{"class", "entry-row entry-row--gap"}}, [&] {
    h.el("td", {{"colspan", "2"}},
         loc.Tf("cardetail.energie.gap_range", {{"From", energyDateText(loc, g.FromDate)}, {"To", energyDateText(loc, g.ToDate)}}));
    h.el("td", {{"colspan", "2"}},
         loc.Tf("cardetail.energie.gap_km_consumption", {{"Km", views::formatThousands(loc, g.Km)},
                                                         {"Consumption", views::formatFloat(loc, g.Consumption, 1)},
                                                         {"Unit", g.Unit}}));
    h.el("td", {{"class", "entry-amount entry-amount--gap"}},
         loc.Tf("cardetail.energie.gap_cost", {{"Amount", views::formatCHF(loc, g.Cost, 0)}}));
    h.el("td", {});
    h.el("td", {});
  });
}

// Draws nothing unless the view says Show. The class at registration always comes with its scale
// year, or with the wording for an unknown one when Year is below 1; today's class and the drift
// hint appear only when Drifted is set.
void carEfficiencyClassPair(web::Html& h, const i18n::Localizer& loc, const views::EfficiencyClassView& v) {
  if (!v.Show) return;
  h.el("p", {{"class", "eff-pair"}}, [&] {
    h.text(loc.T("cardetail.energylabel.label"));
    h.text(" ");
    h.el("span", {{"class", "eff-chip " + views::EffChipClass(v.AtReg)}}, v.AtReg);
    h.text(" (");
    h.text(v.Year >= 1 ? loc.Tf("cardetail.energylabel.at_scale", {{"Year", v.Year}})
                       : loc.T("cardetail.energylabel.at_scale_unknown"));
    h.text(")");
    if (v.Drifted) {
      h.text(" ");
      h.el("span", {{"aria-hidden", "true"}}, "\u00b7");
      h.text(" ");
      h.text(loc.T("cardetail.energylabel.today"));
      h.text(" ");
      h.el("span", {{"class", "eff-chip " + views::EffChipClass(v.Today)}}, v.Today);
    }
  });
  if (v.Drifted) h.el("p", {{"class", "form-hint"}}, loc.T("specsheet.energy_label.drift"));
  if (v.Hedged) h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.energylabel.hedge"));
}

void EnergyFillSummary(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a) {
  for (const auto& s : a.EnergyStreams) {
    // Written as a negated comparison so that a NaN total is skipped along with zero and negative
    // ones.
    if (!(s.Total > 0)) continue;
    h.el("p", {{"class", "energy-split"}}, [&] {
      h.el("span", {{"class", "energy-split__label"}}, i18n::CostCategoryLabel(loc, s.Category) + ":");
      h.text(" ");
      h.el("span", {{"class", "energy-split__total"}}, "CHF " + views::formatCHF(loc, s.Total, 0));
      // The actual and estimated parts are independent: a stream with only gaps shows just the
      // estimate, and one without gaps just the actual amount.
      if (s.Actual > 0) {
        h.text(" ");
        h.el("span", {{"class", "energy-split__part energy-split__part--actual"}},
             loc.Tf("cardetail.energy.actual_amount", {{"Amount", views::formatCHF(loc, s.Actual, 0)}}));
      }
      if (s.Gap > 0) {
        h.text(" ");
        h.el("span", {{"class", "energy-split__part energy-split__part--est"}},
             loc.Tf("cardetail.energy.estimated_amount", {{"Amount", views::formatCHF(loc, s.Gap, 0)}}));
      }
      if (s.MeasuredConsumption > 0) {
        h.text(" ");
        h.el("span", {{"class", "energy-split__cons"}},
             loc.Tf("cardetail.energy.measured_consumption",
                    {{"Value", fmt::format("{:.1f}", s.MeasuredConsumption)}, {"Unit", s.Unit}}));
      }
    });
  }
  // A ring with a single slice would say nothing, so one kind of charging is written as a line of
  // text, such as "Home 100%", and the donut needs at least two. An empty mix draws neither.
  if (a.ChargeMix.size() >= 2) {
    h.el("p", {{"class", "energy-split__label"}}, loc.T("cardetail.energy.charge_mix_label"));
    carcharts::ChargeMixDonut(h, loc, a);
  } else if (a.ChargeMix.size() == 1) {
    const auto& m = a.ChargeMix.front();
    h.el("p", {{"class", "energy-split energy-split--mix"}}, [&] {
      h.el("span", {{"class", "energy-split__label"}}, loc.T("cardetail.energy.charge_mix_label"));
      h.text(" ");
      h.el("span", {{"class", "energy-split__mixitem"}}, fmt::format("{} {:.0f}%", m.Label, m.Pct));
    });
  }
}

// Order on the page: head with the add and import buttons, efficiency classes, summary, charts,
// then the log. The two members of slots are optional callbacks and are tested before use; without
// todayClass the class view is built from the car alone.
void carEnergyPanel(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a, const EnergySlots& slots,
                    const std::set<std::string, std::less<>>& openYears) {
  const std::string& id = a.Car.ID;
  h.el("section", {{"class", "panel journal-panel"}}, [&] {
    h.el("div", {{"class", "panel__head"}}, [&] {
      h.el("div", {}, [&] {
        h.el("p", {{"class", "panel__eyebrow"}}, loc.T("cardetail.tab.energie"));
        h.el("h3", {{"class", "panel__title"}}, loc.T("cardetail.energie.title"));
      });
      h.el("div", {{"class", "panel__actions"}}, [&] {
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--soft btn--sm"},
              {"title", loc.T("cardetail.energie.add_title")},
              ds::ActionAttrs("addfill_" + id, ds::post("/api/cars/" + id + "/energy/new"))},
             [&] {
               web::Icon(h, "fuel");
               // Only the button's wording depends on the drivetrain; the request is the same. A
               // value other than "elektro" or "phev" gets the general label.
               const std::string& dt = a.Car.Drivetrain;
               h.el("span", {},
                    loc.T(dt == "elektro" ? "cardetail.energie.add_label_charge"
                          : dt == "phev"  ? "cardetail.energie.add_label_both"
                                          : "cardetail.energie.add_label"));
             });
        h.text(" ");
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--soft btn--sm"},
              {"title", loc.T("cardetail.energie.import_title")},
              ds::ActionAttrs("importtb_" + id, ds::post("/api/cars/" + id + "/entries/import/tankbuch/modal"))},
             [&] {
               web::Icon(h, "upload");
               h.el("span", {}, loc.T("cardetail.energie.import_label"));
             });
      });
    });
    // Kept in a local because the string_view passed on below points into this string.
    std::optional<std::string> today;
    if (slots.todayClass) today = slots.todayClass(a);
    carEfficiencyClassPair(
        h, loc, views::efficiencyClassPairOf(today ? std::optional<std::string_view>(*today) : std::nullopt, a.Car));
    EnergyFillSummary(h, loc, a);
    if (slots.charts) slots.charts(h, loc, a);
    // Decided by fills alone: an analysis that holds gaps but no fill shows the hint and no log.
    // The return leaves only this lambda, so the section element is still closed.
    if (!HasEnergyFills(a)) {
      h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.energie.empty_hint"));
      return;
    }
    EnergyLog(h, loc, a, openYears, currentLocalYear());
  });
}

// Car "c1" and 2023 give "c1:2023". The fold handlers store this key and EnergyLog looks it up, so
// both must build it here; the car ID keeps the folds of different cars in one tab apart.
std::string EnergyYearKey(std::string_view carID, int year) { return fmt::format("{}:{}", carID, year); }

// Expects rows in the order of EnergyRows and returns one year per row, at the same index.
std::vector<int> EnergyRowYears(const std::vector<EnergyRowItem>& rows, int currentYear) {
  // Walks back from the newest row: a gap takes the year of the next fill
  // below it (the fill that closes it), a gap after every fill the current year.
  std::vector<int> years(rows.size(), currentYear);
  int next = currentYear;
  // The index is tested before it is decremented, so the unsigned counter ends cleanly at 0 and an
  // empty list never enters the body. Example with current year 2025: gap, fill of 2023, gap, fill
  // of 2024, gap yields 2023, 2023, 2024, 2024, 2025.
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (rows[i].Kind == EnergyRowKind::Fill) next = yearOf(rows[i].Fill->Date);
    years[i] = next;
  }
  return years;
}

// Draws the whole log under the ID "energy-log-" plus the car's ID, which lets a redraw replace it
// in place. currentYear is a parameter so that the years assigned to rows and the split between
// folded and plain bodies rest on the same value, even around New Year.
void EnergyLog(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a,
               const std::set<std::string, std::less<>>& openYears, int currentYear) {
  const std::string& id = a.Car.ID;
  auto rows = EnergyRows(a);
  auto years = EnergyRowYears(rows, currentYear);
  const std::string edit = loc.T("common.edit");
  auto row = [&](const EnergyRowItem& r) {
    if (r.Kind == EnergyRowKind::Gap) GapRow(h, loc, *r.Gap);
    else FillRow(h, loc, *r.Fill, edit);
  };
  // The rows' edit buttons share the one handler of the log.
  const web::Attrs editRows = ds::RowPostAttrs("editentry_", "/api/entries/", "/edit");
  h.el("div", {{"id", "energy-log-" + id}, {"class", "table-scroll"}, editRows}, [&] {
    h.el("table", {{"class", "entry-table entry-table--stack"}}, [&] {
      h.el("thead", {}, [&] {
        h.el("tr", {}, [&] {
          h.el("th", {}, loc.T("table.th.date"));
          h.el("th", {{"class", "th-km"}}, "km");
          h.el("th", {}, loc.T("cardetail.energie.th_quantity"));
          h.el("th", {}, loc.T("cardetail.energie.th_unit_price"));
          h.el("th", {{"class", "th-amount"}}, loc.T("table.th.amount"));
          h.el("th", {}, loc.T("table.th.description"));
          h.el("th", {}, [&] { h.el("span", {{"class", "sr-only"}}, loc.T("table.th.actions")); });
        });
      });
      // Earlier years, oldest first, each a body of its own headed by its sums.
      std::size_t i = 0;
      // Rows are sorted and a gap shares the year of the fill that closes it, so the earlier years
      // form a run at the front, and each such year holds at least one fill. The loop stops at the
      // first row of the current year or later.
      while (i < rows.size() && years[i] < currentYear) {
        const int year = years[i];
        std::size_t end = i;
        int fills = 0;
        double chf = 0;
        std::vector<std::pair<std::string, double>> qty;  // by unit, in order of first use
        // Finds the end of this year's run while adding up its fills. It advances at least once,
        // since years[i] is the year compared with, and that is what lets the outer loop finish.
        for (; end < rows.size() && years[end] == year; ++end) {
          // Gaps belong to the run, so they fold with their year, but their estimated cost stays
          // out of the sums.
          if (rows[end].Kind != EnergyRowKind::Fill) continue;
          const auto& e = *rows[end].Fill;
          ++fills;
          chf += e.Amount;
          // Such a fill still counts in the number of fills and in the amount; only the quantity
          // has nothing to add. Keeping units apart avoids adding litres to kilowatt-hours for a
          // car that uses both.
          if (!hasQuantity(e) || e.Unit.empty()) continue;
          auto it = std::ranges::find(qty, e.Unit, &std::pair<std::string, double>::first);
          if (it == qty.end()) qty.emplace_back(e.Unit, *e.Quantity);
          else it->second += *e.Quantity;
        }
        const bool open = openYears.contains(EnergyYearKey(id, year));
        h.el("tbody", {{"class", open ? "energy-year energy-year--open" : "energy-year"}}, [&] {
          h.el("tr", {{"class", "entry-row entry-row--year"}}, [&] {
            h.el("td", {{"colspan", "2"}}, [&] {
              // The label names what the click will do, so an open year offers to close;
              // aria-expanded reports the present state instead.
              const std::string label =
                  loc.Tf(open ? "cardetail.energie.year_close" : "cardetail.energie.year_open", {{"Year", year}});
              h.el("button",
                   {{"type", "button"},
                    {"class", "energy-year__toggle"},
                    {"title", label},
                    {"aria-label", label},
                    {"aria-expanded", open ? "true" : "false"},
                    {ds::kOnClick, ds::post(fmt::format("/api/cars/{}/energy/year/{}?year={}", id,
                                                        open ? "close" : "open", year))}},
                   [&] {
                     web::Icon(h, open ? "chevron-up" : "chevron-down");
                     h.el("span", {}, std::to_string(year));
                   });
            });
            std::string sums;
            for (const auto& [unit, q] : qty) {
              if (!sums.empty()) sums += " \u00b7 ";
              // Rounded once, after adding: two fills of 20.4 L sum to 40.8 and show 41, where
              // rounding each first would give 40. With two units the cell reads like "41 L · 30
              // kWh".
              sums += views::formatThousands(loc, static_cast<int64_t>(std::llround(q))) + " " + unit;
            }
            h.el("td", {{"colspan", "2"}, {"class", "entry-desc"}}, sums.empty() ? std::string("\u2013") : sums);
            h.el("td", {{"class", "entry-amount"}}, views::formatCHF(loc, chf, 2));
            h.el("td", {{"class", "entry-desc"}},
                 loc.Tf("cardetail.energie.year_fills", {{"Count", views::formatThousands(loc, fills)}}, fills));
            h.el("td", {});
          });
          // A closed year sends only its heading row. Its entries are not in the page at all, so
          // opening it needs the round trip that redraws the log.
          if (open)
            for (std::size_t k = i; k < end; ++k) row(rows[k]);
        });
        // The next year starts where this run ended; after the last earlier year, i points at the
        // first row for the body below.
        i = end;
      }
      // Continues from the same i with the current year, including trailing gaps and fills dated
      // later. These rows have no heading and cannot be folded; the body is empty when the car has
      // only earlier fills.
      h.el("tbody", {}, [&] {
        for (; i < rows.size(); ++i) row(rows[i]);
      });
    });
  });
}

// ---- the fill dialog

std::string odoPointsJSON(const std::vector<model::Entry>& entries) {
  // Pairs of milliseconds since the epoch and kilometres, put in time order whatever the order of
  // the entries. An entry of 2024-01-01 00:00 UTC at 52000 km becomes [1704067200000,52000];
  // without usable readings the result is "[]".
  std::vector<std::pair<int64_t, int64_t>> pts;
  for (const auto& e : entries) {
    // An entry without a reading would pull the interpolation to 0 km.
    if (e.Km <= 0) continue;
    pts.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(e.Date.time_since_epoch()).count(), e.Km);
  }
  std::stable_sort(pts.begin(), pts.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  ojson out = ojson::array();
  for (const auto& [t, km] : pts) out.push_back({t, km});
  return out.dump();
}

// Builds the full set of fields first, from the stored entry or from the defaults of a new one,
// and then overwrites those the fill dialog fixes or edits. The assignments must come after the
// parse, or the base values would win. The keys have to match the names the inputs are bound to.
std::string energyFillSignals(const i18n::Localizer& loc, const model::Entry* e, int64_t defaultKm,
                              std::string_view today) {
  // The stored entry's other fields go back unchanged with a save.
  ojson s = e ? ojson::parse(entryStoreData(*e)) : ojson::parse(newEntrySignals(defaultKm, today));
  s["art"] = "";
  s["is_proceeds"] = false;
  s["type"] = "energy";
  s["date"] = e ? model::formatDate(e->Date) : std::string(today);
  s["km"] = e ? e->Km : defaultKm;
  s["unit"] = e && !e->Unit.empty() ? e->Unit : "L";
  // Null and not 0 for a new fill, so the amount is unset until someone types it. Quantity and
  // distance are likewise null when the stored entry has none, which keeps "not given" apart from
  // zero.
  s["amount"] = e ? ojson(e->Amount) : ojson(nullptr);
  s["quantity"] = e && e->Quantity ? ojson(*e->Quantity) : ojson(nullptr);
  s["distance"] = e && e->Distance ? ojson(*e->Distance) : ojson(nullptr);
  s["source_id"] = e && e->SourceID ? *e->SourceID : "";
  s["description"] = e ? e->Description : loc.T("cardetail.energy.desc_fill");
  // Starts at 0 on every opening, also when the stored entry names a source.
  s["_srcPrice"] = 0;
  return s.dump();
}

// A null entry makes this the form for a new fill; otherwise it edits that entry. The choice
// affects the title, the starting values and the buttons at the end, while the fields between are
// shared.
void EnergyFillModal(web::Html& h, const i18n::Localizer& loc, const std::vector<model::Entry>& points,
                     const model::Entry* e, int64_t defaultKm, const std::vector<model::ChargeSource>& sources,
                     std::string_view carID, std::string_view today) {
  std::string car(carID);
  // The label may be plain text or a callable that writes its own content, which the quantity and
  // the hinted fields use. The id must equal that of the input drawn inside, since the label
  // refers to it.
  auto field = [&](std::string_view id, auto&& label, bool full, auto&& input) {
    h.el("div", {{"class", full ? "form-field form-field--full" : "form-field"}}, [&] {
      h.el("label", {{"for", id}}, label);
      input();
    });
  };
  auto hinted = [&](const std::string& label, const std::string& hint) {
    // Copies both strings because the callable runs after hinted has returned, when its parameters
    // are gone; h is held by reference and outlives it.
    return [&h, label, hint] {
      h.text(label);
      h.text(" ");
      h.el("span", {{"class", "form-label-hint"}}, hint);
    };
  };
  h.el("dialog",
       {{"id", "energy-fill-modal"},
        {"class", "form-modal"},
        {"data-odo-points", odoPointsJSON(points)},
        {"data-desc-fill", loc.T("cardetail.energy.desc_fill")},
        {"data-desc-charge", loc.T("cardetail.energy.desc_charge")},
        {ds::kInit, ds::kShowModal},
        {ds::kOnClick, ds::kBackdropClose}},
       [&] {
         h.el("div", {{"class", "form-modal-content"}}, [&] {
           h.el("div", {{"class", "form-header"}}, [&] {
             h.el("h2", {{"class", "form-title"}},
                  loc.T(e ? "cardetail.energy.modal_edit_title" : "cardetail.energy.modal_new_title"));
             h.el("button",
                  {{"type", "button"},
                   {"class", "btn btn--icon btn--close"},
                   {"aria-label", loc.T("common.close")},
                   {ds::kOnClick, ds::kCloseDialog}},
                  [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
           });
           h.el("form",
                {{"id", "energy-fill-form"},
                 {"class", "form-body"},
                 {ds::kSignals, web::Json::Of(energyFillSignals(loc, e, defaultKm, today))},
                 {ds::on("submit", "__prevent"), "void 0"}},
                [&] {
                  h.el("div", {{"class", "form-grid"}}, [&] {
                    field("ef-date", loc.T("table.th.date"), false, [&] {
                      h.voidEl("input", {{"id", "ef-date"},
                                         {"type", "date"},
                                         web::flag("required"),
                                         {ds::kBind, "date"},
                                         {ds::on("change"), "window.movantraEnergyFill('date', ctx.el)"}});
                    });
                    field("ef-km", loc.T("cardetail.batterie.field.km"), false, [&] {
                      h.voidEl("input", {{"id", "ef-km"}, {"type", "number"}, {"min", "0"}, web::flag("required"),
                                         {ds::kBind, "km"}});
                    });
                    field("ef-unit", loc.T("cardetail.energy.field.type"), false, [&] {
                      h.el("select",
                           {{"id", "ef-unit"},
                            {ds::kBind, "unit"},
                            {ds::on("change"), "window.movantraEnergyFill('unit', ctx.el)"}},
                           [&] {
                             h.el("option", {{"value", "L"}}, loc.T("cardetail.energy.fuel_liter_option"));
                             h.el("option", {{"value", "kWh"}}, loc.T("cardetail.energy.electric_kwh_option"));
                           });
                    });
                    field("ef-amount", loc.T("cardetail.entry.positions.th_amount"), false, [&] {
                      h.voidEl("input", {{"id", "ef-amount"}, {"type", "number"}, {"step", "0.01"}, {"min", "0"},
                                         web::flag("required"), {ds::kBind, "amount"}});
                    });
                    field("ef-quantity",
                          [&] {
                            h.text(loc.T("cardetail.energy.field.quantity"));
                            h.text(" (");
                            // The text follows the unit signal in the browser. The server writes
                            // the same starting value as energyFillSignals, including the fallback
                            // to L, so the label is right before the signals take effect.
                            h.el("span", {{ds::kText, "$unit"}}, e && !e->Unit.empty() ? e->Unit : "L");
                            h.text(")");
                          },
                          false, [&] {
                            h.voidEl("input", {{"id", "ef-quantity"},
                                               {"type", "number"},
                                               {"step", "0.01"},
                                               {"min", "0"},
                                               {"placeholder", loc.T("cardetail.energy.field.quantity_placeholder")},
                                               {ds::kBind, "quantity"},
                                               {ds::on("input"), "window.movantraEnergyFill('quantity', ctx.el)"}});
                          });
                    field("ef-distance",
                          hinted(loc.T("cardetail.energy.field.distance"), loc.T("cardetail.wartung.optional_hint")),
                          false, [&] {
                            h.voidEl("input", {{"id", "ef-distance"},
                                               {"type", "number"},
                                               {"step", "1"},
                                               {"min", "0"},
                                               {"placeholder", loc.T("cardetail.energy.field.distance_placeholder")},
                                               {ds::kBind, "distance"}});
                          });
                    if (!sources.empty()) {
                      // Hidden and not removed when the unit is not kWh, so switching back needs
                      // no request and the field stays bound to source_id.
                      h.el("div", {{"class", "form-field"}, {ds::kShow, "$unit === 'kWh'"}}, [&] {
                        h.el("label", {{"for", "ef-source"}},
                             hinted(loc.T("cardetail.energy.field.source"), loc.T("cardetail.energy.field.source_hint")));
                        h.el("select",
                             {{"id", "ef-source"},
                              {ds::kBind, "source_id"},
                              {ds::on("change"), "window.movantraEnergyFill('source', ctx.el)"}},
                             [&] {
                               // The empty value matches the empty source_id of an entry without a
                               // source, so this option is the one selected at the start.
                               h.el("option", {{"value", ""}, {"data-price", "0"}},
                                    loc.T("cardetail.energy.source_manual_option"));
                               // The attribute keeps four decimals for the script while the
                               // visible label shows two: 0.2875 is passed as "0.2875" and reads
                               // "0.29 CHF/kWh".
                               for (const auto& s : sources)
                                 h.el("option", {{"value", s.ID}, {"data-price", fmt::format("{:.4f}", s.ChfPerKwh)}},
                                      fmt::format("{} ({:.2f} CHF/kWh)", s.Label, s.ChfPerKwh));
                             });
                      });
                    }
                    field("ef-desc", loc.T("table.th.description"), true, [&] {
                      h.voidEl("input", {{"id", "ef-desc"}, {"type", "text"}, web::flag("required"),
                                         {ds::kBind, "description"}});
                    });
                  });
                  h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.energy.modal_hint"));
                  web::FormError(h);
                  auto cancel = [&] {
                    h.el("button",
                         {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
                         loc.T("common.cancel"));
                  };
                  // A stored fill is saved with PUT to its own address and can also be deleted,
                  // after a confirmation. A new fill has no ID yet, so it is posted to the entries
                  // of the car and has no delete button.
                  if (e) {
                    h.el("div", {{"class", "form-modal-actions form-modal-actions--split"}}, [&] {
                      h.el("button",
                           {{"type", "button"},
                            {"class", "btn btn--danger"},
                            ds::ConfirmActionAttrs("delentry_" + e->ID, loc.T("cardetail.entry.delete_confirm"),
                                                   ds::del("/api/entries/" + e->ID))},
                           loc.T("common.delete"));
                      h.el("div", {{"class", "form-modal-actions__end"}}, [&] {
                        cancel();
                        h.el("button",
                             {{"type", "submit"},
                              {"class", "btn btn--primary"},
                              ds::SubmitActionAttrs("saveentry_" + e->ID, ds::put("/api/entries/" + e->ID))},
                             loc.T("common.save"));
                      });
                    });
                  } else {
                    h.el("div", {{"class", "form-modal-actions"}}, [&] {
                      cancel();
                      h.el("button",
                           {{"type", "submit"},
                            {"class", "btn btn--primary"},
                            ds::SubmitActionAttrs("addfill_" + car, ds::post("/api/cars/" + car + "/entries"))},
                           loc.T("cardetail.energy.submit_new"));
                    });
                  }
                });
         });
       });
}

}  // namespace movantra::features::journal
