/*
 * Renders the result step as HTML whose figures live in browser signals, so an edited amount
 * changes the totals without a round trip. Each table row shows and edits one amount signal, and
 * hidden elements derive the monthly, yearly and per-kilometre totals from those signals. When an
 * edit ends, the browser asks the server for the comparison alone, which WizardCompareSection
 * draws both inside the full result and by itself. The element ids are the patch targets and have
 * to be the same in every variant of a block.
 */
#include "features/estimator/result.hpp"

#include <cmath>

#include <fmt/format.h>

#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::estimator {

namespace ds = web::ds;

namespace {

constexpr std::string_view kWizardEstimateURL = "/api/tco-wizard/estimate";

// x with the given decimals and a point, no thousands separator.
std::string fixedDecimals(double x, int decimals) {
  // The result goes into CSS values as well as text, where "nan" or "inf" would make the
  // declaration invalid.
  if (!std::isfinite(x)) x = 0;
  return fmt::format("{:.{}f}", x, decimals);
}

// One editable amount row. suffix names the row's signals: "0" ... "9"
// give wiz_r0 / wiz_edit_0, "extra" gives wiz_r_extra / wiz_edit_extra.
struct AmountSignals {
  std::string amount;  // wiz_r0, wiz_r_extra
  std::string edit;    // wiz_edit_0, wiz_edit_extra
};

// Index 3 gives wiz_r3 and wiz_edit_3. The index must be within 0 to 9 and unique in the table:
// the total adds only those ten signals, and two rows with one index would edit the same amount.
AmountSignals signalsOf(int idx) { return {fmt::format("wiz_r{}", idx), fmt::format("wiz_edit_{}", idx)}; }

// Writes two cells, the amount and the pencil button, which share the edit signal: while it is
// false the text shows, while it is true the input does. Both text and input use the amount
// signal, so typing updates the text and the totals at once.
void amountCells(web::Html& h, const i18n::Localizer& loc, const AmountSignals& s, std::string_view editLabelKey,
                 std::string_view missing = {}) {
  const std::string amount = "$" + s.amount;
  const std::string edit = "$" + s.edit;
  std::string shown = "'CHF '+window.movantraNum(" + amount + ", 0)";
  // A row the inputs cannot give says so until the user types an amount.
  if (!missing.empty()) shown = amount + "?" + shown + ":" + web::jsString(missing);
  h.el("td", {{"class", "wiz-result-amount"}}, [&] {
    h.el("span", {{std::string(ds::kShow), "!" + edit}, {std::string(ds::kText), shown}});
    h.text(" ");
    // Leaving the input ends the edit and asks for the comparison alone:
    // the browser keeps the rows and totals as edited.
    h.voidEl("input", {{"type", "number"},
                       {"step", "1"},
                       {"class", "wiz-amount-input"},
                       {std::string(ds::kShow), edit},
                       {std::string(ds::kBind), s.amount},
                       {ds::on("blur"), edit + "=false;$wiz_override=true;" + ds::query(kWizardEstimateURL)}});
  });
  h.el("td", {{"class", "wiz-edit-cell"}}, [&] {
    // One expression: the library splits a statement list at ';', which an
    // if-statement would not survive.
    std::string toggle = edit + "=!" + edit + ";" + edit + "&&" + std::string(ds::kEl) +
                         ".closest('tr').querySelector('.wiz-amount-input').focus()";
    h.el("button", {{"type", "button"},
                    {"class", "btn btn--icon wiz-edit-btn"},
                    {"aria-label", loc.T(editLabelKey)},
                    {std::string(ds::kOnClick), toggle}},
         [&] { web::Icon(h, "pencil"); });
  });
}

// Without a tooltip the label stands alone, with no info button.
void costRow(web::Html& h, const i18n::Localizer& loc, const WizardCostRow& r) {
  h.el("tr", {}, [&] {
    h.el("td", {}, [&] {
      if (r.Tooltip.empty()) {
        h.text(r.Label);
        return;
      }
      h.el("span", {{"class", "wiz-tip-wrap"}}, [&] {
        h.text(r.Label);
        h.text(" ");
        h.el("button", {{"type", "button"},
                        {"class", "btn btn--icon wiz-tip-btn"},
                        {"style", fmt::format("anchor-name: --wiz-tip-{}", r.Idx)},
                        {"aria-label", loc.T("wizard.result.more_info")}},
             "ⓘ");
        h.el("span", {{"class", "wiz-tooltip"},
                      {"role", "tooltip"},
                      {"style", fmt::format("position-anchor: --wiz-tip-{}", r.Idx)}},
             r.Tooltip);
      });
    });
    amountCells(h, loc, signalsOf(r.Idx), "wizard.result.edit_amount", r.Missing);
  });
}

// expr is evaluated in the browser and follows the signals; nothing computed on the server is
// printed here.
void totalRow(web::Html& h, const i18n::Localizer& loc, std::string_view classes, std::string_view labelKey,
              std::string_view expr) {
  h.el("tr", {{"class", classes}}, [&] {
    h.el("td", {}, loc.T(labelKey));
    h.el("td", {{"class", "wiz-result-amount"}}, [&] {
      h.text("CHF\u00a0");
      h.el("span", {{std::string(ds::kText), expr}});
    });
    // Fills the column that holds the pencil buttons in the rows above.
    h.el("td", {});
  });
}

}  // namespace

// Any type other than credit and leasing is labelled cash, the same fallback that financingRows
// uses, so badge and rows agree.
std::string finTypeBadge(const i18n::Localizer& loc, std::string_view finType) {
  if (finType == "credit") return loc.T("wizard.fin.credit");
  if (finType == "leasing") return loc.T("wizard.fin.leasing");
  return loc.T("wizard.fin.cash");
}

// Carries the same id as the finished result, so the first estimate can replace it.
void WizardResultEmpty(web::Html& h, const i18n::Localizer& loc) {
  h.el("div", {{"id", "wiz-result-content"}, {"class", "wiz-result-empty"}}, [&] {
    h.el("div", {{"class", "wiz-result-empty-msg"}}, "← " + loc.T("wizard.result.empty_prompt"));
  });
}

void WizardResultFragment(web::Html& h, const i18n::Localizer& loc, const WizardResultData& d) {
  h.el("div", {{"id", "wiz-result-content"}}, [&] {
    // The three computed signals build on each other: months, then the year, then the cost per
    // kilometre. All ten row signals are named even when fewer rows are shown, which works because
    // the estimate sets the unused ones to 0. With rows of 300 and 100 and 50 under "other", the
    // month is 450 and the year 5400.
    h.el("div", {{"style", "display:none"},
                 {ds::computed("wiz_total_monthly"),
                  "$wiz_r0+$wiz_r1+$wiz_r2+$wiz_r3+$wiz_r4+$wiz_r5+$wiz_r6+$wiz_r7+$wiz_r8+$wiz_r9+$wiz_r_extra"}});
    h.el("div", {{"style", "display:none"}, {ds::computed("wiz_total_yearly"), "$wiz_total_monthly*12"}});
    h.el("div", {{"style", "display:none"},
                 {ds::computed("wiz_cost_km"), "$wiz_km_year>0?$wiz_total_yearly/$wiz_km_year:0"}});
    h.el("div", {{"class", "wiz-result-header"}}, [&] {
      h.el("span", {{"class", "wiz-result-car-name"}}, d.CarName);
      h.el("span", {{"class", "wiz-result-fin-badge"}}, finTypeBadge(loc, d.FinType));
    });
    h.el("div", {{"class", "form-section"}}, [&] {
      h.el("div", {{"class", "form-section-title"}}, loc.T("wizard.result.monthly_title"));
      h.el("table", {{"class", "wiz-result-table"}}, [&] {
        h.el("tbody", {}, [&] {
          for (const auto& r : d.Rows) costRow(h, loc, r);
          h.el("tr", {{"class", "wiz-result-extra-row"}}, [&] {
            h.el("td", {}, loc.T("wizard.result.other"));
            // The row for other costs has no server amount and no index; it has its own pair of
            // signals, which the monthly sum includes.
            amountCells(h, loc, {"wiz_r_extra", "wiz_edit_extra"}, "wizard.result.edit_other");
          });
        });
        h.el("tfoot", {}, [&] {
          totalRow(h, loc, "wiz-result-total-row", "wizard.result.total_month", "window.movantraNum($wiz_total_monthly, 0)");
          totalRow(h, loc, "wiz-result-total-row wiz-result-total-row--secondary", "wizard.result.total_year",
                   "window.movantraNum($wiz_total_yearly, 0)");
          totalRow(h, loc, "wiz-result-total-row wiz-result-total-row--highlight", "wizard.result.cost_per_km",
                   "window.movantraNum($wiz_cost_km, 3)");
        });
      });
    });
    WizardCompareSection(h, loc, d.Comparisons);
  });
}

void WizardCompareSection(web::Html& h, const i18n::Localizer& loc, const std::vector<WizardComparison>& list) {
  h.el("div", {{"id", "wiz-compare-section"}}, [&] {
    // An empty list still leaves the outer element in place, so a later patch of the comparison
    // finds its target.
    if (list.empty()) return;
    h.el("div", {{"class", "form-section"}}, [&] {
      h.el("div", {{"class", "form-section-title"}}, loc.T("wizard.compare.title"));
      h.el("div", {{"class", "wiz-comparison-list"}}, [&] {
        for (size_t i = 0; i < list.size(); ++i) {
          const WizardComparison& c = list[i];
          // Each bar starts 0.07 s after the one above: 0.00, 0.07, 0.14. The fixed form always
          // uses a decimal point, which CSS needs whatever the interface language.
          std::string delay = fixedDecimals(0.07 * static_cast<double>(i), 2);
          h.el("div",
               {{"class", c.IsNew ? "wiz-comparison-row wiz-comparison-row--new" : "wiz-comparison-row"},
                {"style", "--wiz-bar-delay: " + delay + "s"}},
               [&] {
                 // The new vehicle has its own styling and is kept out of the winner's highlight
                 // here as well, whatever the data says.
                 h.el("span",
                      {{"class", c.IsWinner && !c.IsNew ? "wiz-compare-name wiz-compare-name--winner"
                                                        : "wiz-compare-name"}},
                      c.Name);
                 h.el("span", {{"class", "wiz-compare-bar-wrap"}}, [&] {
                   h.el("span", {{"class", c.IsNew ? "wiz-compare-bar wiz-compare-bar--new" : "wiz-compare-bar"},
                                 {"style", "--w: " + fixedDecimals(c.BarWidthPct, 1) + "%; --wiz-bar-delay: " + delay + "s"}});
                 });
                 h.el("span", {{"class", c.IsNew ? "wiz-compare-value wiz-compare-value--new" : "wiz-compare-value"}},
                      fixedDecimals(c.CostPerKm, 3));
               });
        }
      });
      h.el("p", {{"class", "wiz-tip"}}, loc.T("wizard.compare.tip"));
    });
  });
}

}  // namespace movantra::features::estimator
