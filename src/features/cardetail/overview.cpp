/*
 * Builds the cost side of the car page: the overview panel with its chart tiles, the value tile
 * and the retrospective of a sold car. The figures come from the analysis and from helpers such as
 * SplitCosts, costBreakdown and buildEquity, and the code here decides which of them to show and
 * with what sign. carOverviewPanel first tests whether a chart has data and only then opens its
 * tile, because chartTile draws its frame unconditionally. The retrospective is computed by
 * buildSoldRetro as plain numbers and then worded by soldRetrospectiveCard, where a positive
 * depreciation means a loss.
 */
#include "features/cardetail/overview.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "charts/component.hpp"
#include "features/cardetail/value_modals.hpp"
#include "features/cardetail/page.hpp"
#include "features/carcharts/gauge.hpp"
#include "features/carcharts/monthly.hpp"
#include "features/carcharts/multiyear.hpp"
#include "features/carcharts/perkm.hpp"
#include "features/carcharts/pie.hpp"
#include "features/carcharts/value.hpp"
#include "features/carcharts/fleet.hpp"
#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "model/analysis.hpp"
#include "ui/ui.hpp"
#include "views/breakdown.hpp"
#include "views/figures.hpp"
#include "views/format.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::cardetail {

namespace ds = web::ds;
using model::CarAnalysis;
using web::Html;

namespace {

const char* const kMinus = "\xE2\x88\x92";  // U+2212

// Whole amounts without decimals. Small values can therefore print as zero, which is why signs and
// optional rows further down are decided with rounding in mind.
std::string chf0(const i18n::Localizer& loc, double v) { return views::formatCHF(loc, v, 0); }

// extra writes into the head after the titles. It is called without a check, so a caller with
// nothing to add passes an empty lambda.
void sectionHead(Html& h, const std::string& eyebrow, const std::string& title, auto&& extra) {
  h.el("div", {{"class", "section-head"}}, [&] {
    h.el("div", {{"class", "section-head__titles"}}, [&] {
      h.el("p", {{"class", "eyebrow"}}, eyebrow);
      h.el("h3", {{"class", "section-head__title"}}, title);
    });
    extra();
  });
}

// Writes nothing without a positive total, so the tile then starts with the summary rows. A NaN
// total fails the test as well.
void costProfile(Html& h, const i18n::Localizer& loc, const CarAnalysis& a) {
  const auto bar = views::costBreakdown(views::defaultBreakdownOpts(), a);
  if (!(bar.Total > 0)) return;
  h.el("div", {{"class", "cmp-headline"}}, [&] {
    h.el("strong", {}, views::formatFloat(loc, bar.Total, 3));
    h.text(" ").text(loc.T("comparison.all_in"));
    if (bar.PerMonth > 0) h.text(" ").text(loc.Tf("comparison.per_month", {{"V", chf0(loc, bar.PerMonth)}}));
  });
  // Hidden from screen readers because the legend below gives the same segments as text. The bar
  // drops segments without a share, while the legend lists them with their value.
  h.el("div", {{"class", "cmp-bar"}, {"aria-hidden", "true"}}, [&] {
    for (const auto& s : bar.Segs)
      if (s.Pct > 0) h.el("span", {{"class", "cmp-bar__seg cmp-seg--" + s.Key}, {"style", views::cssWidth(s.Pct)}});
  });
  h.el("ul", {{"class", "cmp-legend"}}, [&] {
    for (const auto& s : bar.Segs)
      h.el("li", {{"class", "cmp-legend__item"}}, [&] {
        h.el("span", {{"class", "cmp-legend__dot cmp-seg--" + s.Key}});
        h.text(" ").text(loc.T("comparison.seg." + s.Key)).text(" ");
        h.el("span", {{"class", "cmp-legend__val"}}, views::formatFloat(loc, s.Val, 3));
      });
  });
}

// Each note gets a span of its own below the value, and the modifier is the CSS class that colours
// the value.
void summaryRow(Html& h, const std::string& label, const std::string& value, std::string_view modifier,
                const std::vector<std::string>& notes = {}) {
  h.el("span", {{"class", "summary-label"}}, [&] {
    h.text(label).text(" ");
    h.el("span", {{"class", "summary-value " + std::string(modifier)}}, value);
    for (const auto& n : notes) h.el("span", {{"class", "summary-sub"}}, n);
  });
}

// Lists the cost groups first, then the residual value as a deduction, then the net total.
// Workshop and fixed costs are shown even at zero, whereas upgrades and capital cost need a
// positive amount.
void summaryRows(Html& h, const i18n::Localizer& loc, const CarAnalysis& a) {
  h.el("div", {{"class", "summary-row"}}, [&] {
    // The repair share is part of the workshop total, so it is a note on that row and not a row
    // that a reader would add again.
    std::vector<std::string> repair;
    if (a.WorkshopRepairTotal > 0)
      repair.push_back(loc.Tf("cardetail.overview.repair_share", {{"Amount", chf0(loc, a.WorkshopRepairTotal)}}));
    summaryRow(h, loc.T("cardetail.overview.workshop_label"), chf0(loc, a.WorkshopTotal), "summary-value--service",
               repair);
    if (a.UpgradeTotal > 0)
      summaryRow(h, loc.T("cardetail.overview.upgrade_label"), chf0(loc, a.UpgradeTotal), "summary-value--upgrade");
    summaryRow(h, loc.T("cardetail.overview.fixed_label"), chf0(loc, a.FixedCostsTotal), "summary-value--fixed");
    // The rate is stored as a fraction: 0.035 is shown as 3.5.
    if (a.ImputedCapitalCost > 0)
      summaryRow(h,
                 loc.Tf("cardetail.overview.capital_label",
                        {{"Rate", views::formatFloat(loc, 100 * a.ImputedInterestRate, 1)}}),
                 chf0(loc, a.ImputedCapitalCost), "summary-value--fixed", {loc.T("cardetail.overview.capital_note")});
    const auto& est = a.SellEstimate;
    const model::CostSplit split = model::SplitCosts(a);
    // Only an unsold car with a calculated estimate gets this row. With 18000 credited, no sale
    // price and an estimate of 20000, it shows 18000 as the deduction. The inner max keeps the
    // upper bound of std::clamp from falling below the lower one, which would be undefined
    // behaviour.
    if (!a.IsSold && est.HasValue && !est.IsManual) {
      std::vector<std::string> notes;
      if (est.ImpairmentApplied) notes.push_back(loc.T("cardetail.overview.residual_impairment_note"));
      if (a.SuggestCollector) notes.push_back(loc.T("cardetail.overview.collector_suggestion"));
      // The part of the estimate the net total is credited with; what it
      // holds beyond the purchase and the investments shows as appreciation.
      const double credited = std::clamp(split.Credited - a.SellPrice, 0.0, std::max(0.0, est.Value));
      summaryRow(h, loc.Tf("cardetail.overview.residual_label", {{"Method", views::sellEstimateMethodLabel(loc, est)}}),
                 kMinus + chf0(loc, credited), "summary-value--asset", notes);
    }
    // The total comes from the same split as the deduction above, so the two rows stay consistent.
    // The label says "estimated" until the car is sold.
    summaryRow(h, loc.T(a.IsSold ? "cardetail.overview.tco_label" : "cardetail.overview.tco_est_label"),
               chf0(loc, split.Total()), "summary-value--tco");
    // Tests the rounded amount so that the row cannot read "+0": 0.4 rounds to 0 and is left out,
    // 0.5 rounds to 1 and is shown.
    if (std::round(split.Appreciation) >= 1)
      summaryRow(h, loc.T("cardetail.overview.appreciation_label"), "+" + chf0(loc, split.Appreciation),
                 "summary-value--asset", {loc.T("cardetail.overview.appreciation_note")});
    if (a.ImputedCapitalCost > 0 && a.AdjTotalPerKmEconomic > 0)
      summaryRow(h, loc.T("cardetail.overview.tco_capital_label"), views::formatFloat(loc, a.AdjTotalPerKmEconomic, 3),
                 "summary-value--tco");
  });
}

// Draws the frame and heading in every case and then calls chart inside it. Whether there is
// anything to draw has to be settled by the caller or within the lambda.
void chartTile(Html& h, const i18n::Localizer& loc, std::string_view titleKey, std::string_view subKey,
               auto&& chart) {
  h.el("div", {{"class", "overview-tile"}}, [&] {
    chartTileHead(h, loc, titleKey, subKey);
    chart();
  });
}

// Expects a narrative that is not empty, which carOverviewPanel checks before the call. The
// updating mark stands next to the existing text and does not replace it, and the AI disclaimer
// appears only when AIOn is set.
void insightBox(Html& h, const i18n::Localizer& loc, const InsightView& in) {
  h.el("div", {{"class", "insight-box"}}, [&] {
    h.el("p", {{"class", "eyebrow"}}, loc.T("cardetail.insight.eyebrow"));
    h.el("p", {{"class", "insight-box__text"}}, [&] {
      h.text(in.Narrative).text(" ");
      if (in.Updating) h.el("span", {{"class", "insight-box__updating"}}, loc.T("cardetail.insight.updating"));
    });
    if (in.AIOn) web::AIDisclaimer(h, "ai.purpose.cost_analysis", in.Provider, ui::LocText(loc));
  });
}

}  // namespace

// Kept outside the unnamed namespace, and chartTile above uses it before this definition, so the
// declaration in a header is needed.
void chartTileHead(Html& h, const i18n::Localizer& loc, std::string_view titleKey, std::string_view subKey) {
  h.el("div", {{"class", "tile-head"}}, [&] {
    h.el("h4", {{"class", "tile-head__title"}}, loc.T(titleKey));
    h.el("p", {{"class", "tile-head__sub"}}, loc.T(subKey));
  });
}

// The optional parts above the grid are left out without a trace: an empty slot, no insight, or an
// insight without text. The grid's first tile holds the cost profile and the summary rows
// together.
void carOverviewPanel(Html& h, const i18n::Localizer& loc, const CarAnalysis& a,
                      const std::optional<InsightView>& insight, const OverviewSlots& slots) {
  h.el("section", {{"class", "panel"}}, [&] {
    sectionHead(h, loc.T("cardetail.overview.eyebrow"), loc.T("cardetail.overview.title"), [&] {
      h.el("a",
           {{"class", "report-download"},
            {"href", web::url("/api/cars/" + a.Car.ID + "/report/maintenance.pdf")},
            web::flag("download")},
           [&] {
             web::IconClass(h, "file-down", "report-download__icon");
             h.text(" ").text(loc.T("report.maintenance.download"));
           });
    });
    // The vehicle's achievement strip stands here once its subsystem fills the slot.
    if (slots.achievementStrip) slots.achievementStrip(h, loc, a);
    if (insight && !insight->Narrative.empty()) insightBox(h, loc, *insight);
    h.el("div", {{"class", "overview-grid"}}, [&] {
      h.el("div", {{"class", "overview-tile"}}, [&] {
        costProfile(h, loc, a);
        summaryRows(h, loc, a);
      });
      // Both tiles stay; without a cost yet they say so instead of showing
      // an empty frame.
      const bool costs = carcharts::bucketsTotal(model::CostBreakdown(a)) > 0;
      chartTile(h, loc, "chart.pie_title", "chart.pie_sub", [&] {
        if (costs) carcharts::CostPieChart(h, loc, a);
        else h.el("p", {{"class", "tile-empty"}}, loc.T("chart.pie_empty"));
      });
      // The gauge needs a positive economic cost per kilometre and a car kept in CHF; otherwise
      // the whole tile is dropped, unlike the pie and year tiles.
      if (a.AdjTotalPerKmEconomic > 0 && carcharts::isCHF(a))
        chartTile(h, loc, "chart.gauge_title", "chart.gauge_sub", [&] { carcharts::BenchmarkGaugeChart(h, loc, a); });
      chartTile(h, loc, "chart.year_title", "chart.year_sub", [&] {
        const std::span<const CarAnalysis> one(&a, 1);
        // The multi-year chart takes a list of cars, so this one is passed as a span of length
        // one, without a copy. The years found here also go to the chart, which keeps its axis and
        // the emptiness test on the same data.
        const auto years = carcharts::costYears(one);
        if (costs && !years.empty()) carcharts::MultiYearCostChart(h, loc, one, years);
        else h.el("p", {{"class", "tile-empty"}}, loc.T("chart.year_empty"));
      });
      // A single month gives no course over time, so the tile appears from two months on.
      if (const auto months = carcharts::carMonthlySpend(a); months.size() >= 2)
        chartTile(h, loc, "chart.monthly_title", "chart.monthly_sub",
                  [&] { carcharts::MonthlySpendChart(h, loc, months); });
      // Without points the chart would be an empty frame under its heading.
      if (!carcharts::getCostPerKmTimeline(a).empty())
        chartTile(h, loc, "chart.perkm_title", "chart.perkm_sub", [&] { carcharts::CostPerKmChart(h, loc, a); });
      // Recorded valuations alone are enough for the tile, since its log is useful even where no
      // curve can be drawn.
      if (carcharts::hasValueCurve(a) || !a.Valuations.empty()) valueTile(h, loc, a);
      // In this and the next two tiles the series is computed once in the condition and then
      // handed to the chart, so an empty series leaves no frame behind.
      if (auto years = carcharts::carKmPerYear(a); !years.empty())
        chartTile(h, loc, "chart.usage_title", "chart.usage_sub",
                  [&] { charts::chartComponent(h, carcharts::buildKmYearConfig(loc, years)); });
      if (auto months = carcharts::carSeasonalKm(a); !months.empty())
        chartTile(h, loc, "chart.usage_seasonal_title", "chart.usage_seasonal_sub",
                  [&] { charts::chartComponent(h, carcharts::buildSeasonalUsageConfig(loc, months)); });
      // The car is passed along with the points because the chart sets the money spent against the
      // car's value.
      if (auto ups = carcharts::carUpgradeCumulative(a); !ups.empty())
        chartTile(h, loc, "chart.umbau_title", "chart.umbau_sub",
                  [&] { charts::chartComponent(h, carcharts::buildUpgradeRoiConfig(loc, ups, a)); });
    });
  });
}

// ---- value tile

void valueTile(Html& h, const i18n::Localizer& loc, const CarAnalysis& a) {
  // The tile is built in three parts: the equity block if buildEquity has figures, the curve, and
  // the log of valuations. The role decides on the add button and the row actions, while the
  // appraisal download is there for every viewer.
  const std::string& id = a.Car.ID;
  const bool edit = a.ViewerRole == "owner" || a.ViewerRole == "editor";
  h.el("div", {{"class", "overview-tile"}}, [&] {
    h.el("div", {{"class", "tile-head tile-head--row"}}, [&] {
      h.el("div", {{"class", "tile-head__titles"}}, [&] {
        h.el("h4", {{"class", "tile-head__title"}}, loc.T("chart.value_title"));
        h.el("p", {{"class", "tile-head__sub"}}, loc.T("chart.value_sub"));
      });
      if (edit)
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--sm btn--soft"},
              {"title", loc.T("cardetail.wert.add_title")},
              ds::ActionAttrs("addval_" + id, ds::post("/api/cars/" + id + "/valuations/new"))},
             [&] {
               web::Icon(h, "plus");
               h.el("span", {}, loc.T("cardetail.wert.add_label"));
             });
      h.el("a",
           {{"class", "btn btn--sm btn--soft report-download"},
            {"href", web::url("/api/cars/" + id + "/report/appraisal.pdf")},
            web::flag("download")},
           [&] {
             web::IconClass(h, "file-down", "report-download__icon");
             h.text(" ").text(loc.T("report.appraisal.download"));
           });
    });
    if (const auto eq = views::buildEquity(a); eq.Available) {
      // A net position of exactly zero counts as positive and is shown with a plus.
      const bool pos = eq.Net >= 0;
      h.el("div", {{"class", "equity"}}, [&] {
        h.el("div", {{"class", "equity__stats"}}, [&] {
          auto stat = [&](const char* key, std::string_view cls, const std::string& value) {
            h.el("div", {{"class", "equity__stat"}}, [&] {
              h.el("span", {{"class", "equity__label"}}, loc.T(key));
              h.text(" ");
              h.el("span", {{"class", cls}}, value);
            });
          };
          stat("cardetail.wert.invested", "equity__val", chf0(loc, eq.Paid));
          stat("cardetail.wert.current_value", "equity__val equity__val--asset", chf0(loc, eq.Value));
          // The sign is written by hand, so a negative net is negated before formatting: -2500
          // becomes U+2212 followed by the digits of 2500. Formatting it unchanged would give two
          // signs.
          stat("cardetail.wert.net_position", pos ? "equity__val equity__val--pos" : "equity__val equity__val--neg",
               pos ? "+" + chf0(loc, eq.Net) : kMinus + chf0(loc, -eq.Net));
        });
        h.el("div", {{"class", "equity__bar"}, {"aria-hidden", "true"}}, [&] {
          h.el("span", {{"class", pos ? "equity__bar-fill equity__bar-fill--pos" : "equity__bar-fill"},
                        {"style", views::cssWidth(eq.SharePct)}});
        });
        std::string hint;
        // The yearly figure is given only from one full year on, because a shorter holding would
        // blow up a small change into a large rate. Below that the hint names just the direction.
        // The amount is passed without its sign, as the chosen text already says gain or loss.
        if (eq.Years >= 1) {
          const i18n::Data data{{"Years", views::formatFloat(loc, eq.Years, 1)},
                                {"PerYear", chf0(loc, pos ? eq.NetPerYear : -eq.NetPerYear)}};
          hint = loc.Tf(pos ? "cardetail.wert.outcome_pos" : "cardetail.wert.outcome_neg", data);
        } else {
          hint = loc.T(pos ? "cardetail.wert.net_hint_pos" : "cardetail.wert.net_hint_neg");
        }
        h.el("p", {{"class", "equity__hint"}}, hint);
      });
    }
    carcharts::DepreciationCurveChart(h, loc, a);
    // Ends only the tile's lambda; the head, equity block and curve above are already written.
    if (a.Valuations.empty()) return;
    const i18n::Formatter fmtr(loc.locale());
    h.el("ul", {{"class", "value-log"}}, [&] {
      // Walks the list backwards, so the valuation stored last comes first. The date is floored to
      // its day because a calendar date cannot be made from a time with hours.
      for (auto it = a.Valuations.rbegin(); it != a.Valuations.rend(); ++it)
        h.el("li", {{"class", "value-log__row"}}, [&] {
          h.el("span", {{"class", "value-log__date"}},
               fmtr.Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(it->Date)}));
          h.text(" ");
          h.el("span", {{"class", "value-log__val"}}, chf0(loc, it->Value));
          h.text(" ");
          h.el("span", {{"class", "value-log__src"}}, i18n::ValuationSourceLabel(loc, it->Source));
          if (edit) {
            h.text(" ");
            cardetail::ValuationRowActions(h, loc, it->ID);
          }
        });
    });
  });
}

// ---- sold-car retrospective

SoldRetro buildSoldRetro(const CarAnalysis& a) {
  // The lead reads the cost split, energy included, as every other figure.
  const model::CostSplit split = model::SplitCosts(a);
  // Does not test IsSold; without a sale price the whole amount put in would count as lost, so
  // this is meant for sold cars.
  SoldRetro r;
  r.TotalCost = split.Total();
  r.PerKm = a.AdjTotalPerKm;
  r.Years = a.YearsHeld;
  r.Km = a.KmDriven;
  // 30.4375 is 365.25 / 12, the mean length of a month in days: a daily cost of 10 gives 304.375 a
  // month. A holding of zero years yields 0.
  r.PerMonth = a.YearsHeld > 0 ? 30.4375 * split.PerDay(r.TotalCost) : 0;
  // What the sale gave back against what went into the car: the purchase
  // and the investments (upgrades).
  r.Invested = split.Invested;
  // A negative purchase price counts as 0, so it cannot shrink the base of the percentages.
  const double put = std::max(0.0, a.BuyPrice) + split.Invested;
  // Positive is a loss, negative a gain: 30000 put in and sold for 35000 gives -5000.
  r.DeprCHF = put - a.SellPrice;
  // Guards the division; with nothing put in, both percentages keep their defaults. The yearly
  // rate is a simple average and not compounded: 50000 put in, sold for 30000 after 4 years, is a
  // loss of 20000, so 40 % in total and 10 % a year.
  if (put > 0) {
    r.DeprPctTot = r.DeprCHF / put * 100;
    r.DeprPctYr = a.YearsHeld > 0 ? r.DeprCHF / put / a.YearsHeld * 100 : 0;
  }
  // The estimate is the divisor, so it must be above zero, and without a real sale price there is
  // nothing to compare. An estimate of 20000 and a sale at 22000 give +10 %.
  if (a.SellEstimate.HasValue && a.SellEstimate.Value > 0 && a.SellPrice > 0) {
    r.HasAccuracy = true;
    r.Predicted = a.SellEstimate.Value;
    r.Actual = a.SellPrice;
    r.AccuracyPct = (r.Actual - r.Predicted) / r.Predicted * 100;
  }
  return r;
}

// Takes a depreciation, so the signs are the reverse of the number's own: 5000 gets the minus and
// -5000 the plus.
static std::string signedAmount(const i18n::Localizer& loc, double v, int decimals) {
  // A loss with the minus sign U+2212, a gain with "+".
  const std::string digits = decimals == 0 ? chf0(loc, std::abs(v)) : views::formatFloat(loc, std::abs(v), decimals);
  // Compares the formatted text and not the number, so a value that rounds to zero gets no sign:
  // 0.3 without decimals prints as a bare zero.
  if (digits == chf0(loc, 0) || digits == views::formatFloat(loc, 0, decimals)) return digits;
  return (v < 0 ? "+" : kMinus) + digits;
}

// Shows the figures of buildSoldRetro without recalculating them. Whether the car is sold is left
// to the caller.
void soldRetrospectiveCard(Html& h, const i18n::Localizer& loc, const CarAnalysis& a) {
  const auto r = buildSoldRetro(a);
  h.el("section", {{"class", "panel"}}, [&] {
    sectionHead(h, loc.T("cardetail.retro.eyebrow"), loc.T("cardetail.retro.title"), [] {});
    h.el("p", {{"class", "retro-lead"}},
         loc.Tf("cardetail.retro.lead", {{"Years", views::formatFloat(loc, r.Years, 1)},
                                         {"Km", views::formatThousands(loc, r.Km)},
                                         {"Total", chf0(loc, r.TotalCost)},
                                         {"Month", chf0(loc, r.PerMonth)}}));
    h.el("div", {{"class", "stat-grid"}}, [&] {
      // A result of exactly zero is labelled as depreciation. A gain takes its label before
      // upgrades are considered, so the upgrade wording appears only with a loss or at zero.
      const bool gain = r.DeprCHF < 0;
      const char* label = gain             ? "cardetail.retro.appreciation"
                          : r.Invested > 0 ? "cardetail.retro.depreciation_upgrades"
                                           : "cardetail.retro.depreciation";
      detailStat(h, "banknote", signedAmount(loc, r.DeprCHF, 0), "CHF", loc.T(label));
      detailStat(h, "hourglass", signedAmount(loc, r.DeprPctYr, 1), loc.T("cardetail.retro.per_year_unit"),
                 loc.T(gain ? "cardetail.retro.appr_rate" : "cardetail.retro.depr_rate"));
      detailStat(h, "coins", views::formatFloat(loc, r.PerKm, 3), "CHF/km", loc.T("cardetail.stat.all_in"));
      // Here positive means that the sale brought more than estimated, so the number keeps its own
      // sign and does not go through signedAmount.
      if (r.HasAccuracy)
        detailStat(h, "scale", carcharts::signedPct(loc, r.AccuracyPct), "", loc.T("cardetail.retro.accuracy"));
    });
    // The percentage alone does not show the amounts behind it, so the hint gives both, under the
    // same condition as the figure above.
    if (r.HasAccuracy)
      h.el("p", {{"class", "section-hint"}},
           loc.Tf("cardetail.retro.accuracy_detail",
                  {{"Predicted", chf0(loc, r.Predicted)}, {"Actual", chf0(loc, r.Actual)}}));
  });
}

}  // namespace movantra::features::cardetail
