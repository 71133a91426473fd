// The battery tab: view, sparkline, panel, dialog and row actions.
#include "features/maintenance/battery_tab.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "model/value.hpp"
#include "views/figures.hpp"
#include "web/ds.hpp"
#include "web/widgets.hpp"

namespace movantra::features::maintenance {

namespace ds = web::ds;

namespace {

// The size of the drawing in its own units. The 232, 36 and 4 in buildSpark follow from it: a
// margin of 4 on each side leaves 240 - 8 = 232 across and 44 - 8 = 36 down, so they have to
// change together.
constexpr int kSparkW = 240;
constexpr int kSparkH = 44;
// The level the projection aims at.
constexpr double kEOLLevel = 70;

// The time is relabelled as local without any zone conversion, so the stored day is shown as it
// is, whatever zone the server runs in.
std::string dayText(const i18n::Localizer& loc, model::Time t) {
  return i18n::Formatter(loc.locale())
      .Date(std::chrono::local_seconds{std::chrono::floor<std::chrono::seconds>(t).time_since_epoch()});
}

int64_t epochSeconds(model::Time t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

}  // namespace

// Turns readings into chart coordinates, already formatted as text for the SVG. The series must be
// in ascending order of date, since its first and last entries are taken as the ends of the time
// axis. declinePerYear is positive when the battery loses health. With fewer than two readings Ok
// stays false and the panel draws no chart.
BatterySpark buildSpark(const std::vector<model::BatteryReading>& series, double declinePerYear) {
  BatterySpark s;
  if (series.size() < 2) return s;
  double lowest = series.front().SohPct;
  for (const auto& r : series) lowest = std::min(lowest, r.SohPct);
  // The bottom of the chart is 70, or the lowest reading if that is lower: a reading of 65 moves
  // it to 65, so no point falls below the drawing.
  const double floor = std::min(kEOLLevel, lowest);
  const auto& last = series.back();
  const auto& first = series.front();
  // Only a measurable loss is projected, which also keeps the division below away from zero. Once
  // a reading has reached 70 or less there is nothing left to project.
  bool projection = declinePerYear > 0.05 && lowest > kEOLLevel;
  model::Time endDate = last.Date;
  double endSoh = last.SohPct;
  if (projection) {
    // From 91 % with a loss of 3 a year, 21 / 3 = 7 years remain, so the line ends at 70 and
    // EOLSoon is set. With a loss of 1.5 it would be 14 years; the line is then cut after 10, at
    // 91 - 15 = 76.
    double years = (last.SohPct - kEOLLevel) / declinePerYear;
    if (years <= 10) {
      // 3.6e12 is the nanoseconds in an hour. Ten years come to about 3.2e17, well within an
      // int64_t, so the limit above has to be checked before this conversion.
      auto ns = static_cast<int64_t>(years * 365.25 * 24 * 3.6e12);
      endDate = last.Date + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(ns));
      endSoh = kEOLLevel;
      s.EOLSoon = true;
    } else {
      endDate = model::addYears(last.Date, 10);
      endSoh = last.SohPct - 10 * declinePerYear;
    }
    // Set in both cases. After the cut at ten years it is merely where the line ends, so it may be
    // read as the date of reaching 70 only when EOLSoon is true.
    s.EOLDate = endDate;
  }
  const int64_t t0 = epochSeconds(first.Date);
  // The axis reaches to the end of the projection, if there is one, so that the dashed part fits
  // into the same width as the readings.
  const int64_t axisEnd = std::max(epochSeconds(last.Date), projection ? epochSeconds(endDate) : int64_t{0});
  int64_t span = axisEnd - t0;
  // Readings that all share one moment would give a division by zero; with a span of 1 they all
  // land on the left margin.
  if (span <= 0) span = 1;
  // The first reading lands at 4 and the end of the axis at 236.
  auto x = [&](model::Time t) { return double(epochSeconds(t) - t0) / double(span) * 232 + 4; };
  // SVG counts y downwards, so 100 % lies at 4 and the floor at 40. With a floor of 70, a reading
  // of 85 gives 15 / 30 * 36 + 4 = 22.
  auto y = [&](double v) { return (100 - v) / (100 - floor) * 36 + 4; };
  std::string points;
  for (const auto& r : series) {
    if (!points.empty()) points += ' ';
    // fmt writes a decimal point here whatever the locale, which SVG needs: a decimal comma would
    // be read as a separator between coordinates.
    points += fmt::format("{:.1f},{:.1f}", x(r.Date), y(r.SohPct));
    s.Dots.push_back({fmt::format("{:.1f}", x(r.Date)), fmt::format("{:.1f}", y(r.SohPct))});
  }
  s.Points = std::move(points);
  s.ViewBox = fmt::format("0 0 {} {}", kSparkW, kSparkH);
  s.Width = kSparkW;
  s.FloorY = fmt::format("{:.1f}", y(floor));
  // Starts at the last reading, so the dashed line continues the solid one without a gap.
  if (projection)
    s.Projection =
        fmt::format("{:.1f},{:.1f} {:.1f},{:.1f}", x(last.Date), y(last.SohPct), x(endDate), y(endSoh));
  s.Ok = true;
  return s;
}

// Prepares the texts, chart and table rows of the tab. The bool is false only when there are no
// readings. The table lists the readings of all sources, while trend, chart and estimate use only
// those from the source of the newest one.
std::pair<BatteryView, bool> BuildBatteryView(const i18n::Localizer& loc, const model::CarAnalysis& a) {
  BatteryView v;
  if (a.BatteryReadings.empty()) return {v, false};
  std::vector<model::BatteryReading> sorted = a.BatteryReadings;
  // Stable, so that readings with the same date keep their given order and the last of them counts
  // as the newest.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const model::BatteryReading& l, const model::BatteryReading& r) { return l.Date < r.Date; });
  const auto& newest = sorted.back();
  const std::string sourceLabel = i18n::BatterySourceLabel(loc, newest.Source);
  v.LatestText = fmt::format("{:.1f} % \u00b7 {} \u00b7 {}", newest.SohPct, sourceLabel, dayText(loc, newest.Date));

  // Sources can differ in what they report for the same battery; keeping to one stops a change of
  // source from looking like a loss or a gain. If the newest reading is the first of its source,
  // there is no trend and no chart.
  std::vector<model::BatteryReading> series;
  for (const auto& r : sorted)
    if (r.Source == newest.Source) series.push_back(r);
  double decline = 0;
  if (series.size() >= 2) {
    const auto& f = series.front();
    const auto& l = series.back();
    std::vector<std::string> parts;
    // 8766 is the hours in a year of 365.25 days. From 96 % to 93 % over 17532 hours makes 2
    // years, so the text says -1.5 a year.
    double years = model::hoursBetween(f.Date, l.Date) / 8766;
    if (years > 0) {
      parts.push_back(fmt::format("{:+.1f} %/Jahr", (l.SohPct - f.SohPct) / years));
      // The opposite sign of the text, as buildSpark expects a loss to be positive: 1.5 in that
      // example. When both ends share a date it stays 0 and nothing is projected.
      decline = (f.SohPct - l.SohPct) / years;
    }
    // Needs a kilometre value at both ends and a rise between them, which also rules out a
    // division by zero. A drop of 3 over 30'000 km gives -3 / 3 = -1.0 per 10'000 km.
    if (f.Km && l.Km && *l.Km - *f.Km > 0)
      parts.push_back(
          fmt::format("{:+.1f} % / 10'000 km", (l.SohPct - f.SohPct) / (double(*l.Km - *f.Km) / 10000)));
    // Either part can be missing, so parts[0] may be the figure per distance; with neither, no
    // trend is shown.
    if (!parts.empty()) {
      v.HasTrend = true;
      std::string text = parts[0];
      for (size_t i = 1; i < parts.size(); ++i) text += " \u00b7 " + parts[i];
      v.TrendText = text + " (" + sourceLabel + ")";
    }
  }
  v.Sparkline = buildSpark(series, decline);
  // An estimate beyond ten years is not put into words, though the chart still draws its shortened
  // line.
  if (v.Sparkline.EOLSoon) {
    v.HasEOL = true;
    v.EOLText = loc.Tf("cardetail.batterie.eol_estimate", {{"Date", dayText(loc, v.Sparkline.EOLDate)}});
  }
  i18n::Formatter fmtr(loc.locale());
  // Backwards through the ascending order, so the newest reading stands at the top of the table.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    BatteryReadingRow row;
    row.ID = it->ID;
    row.DateText = dayText(loc, it->Date);
    row.KmText = it->Km ? fmtr.Int(*it->Km) + " km" : std::string("\u2013");
    row.SohText = fmt::format("{:.1f} %", it->SohPct);
    row.SourceLabel = i18n::BatterySourceLabel(loc, it->Source);
    row.Note = it->Note;
    v.Rows.push_back(std::move(row));
  }
  return {std::move(v), true};
}

// The reading's ID goes into the action name as well as the address, so that each row's delete
// button has a name of its own.
void BatteryReadingRowActions(web::Html& h, const i18n::Localizer& loc, std::string_view readingID) {
  std::string id(readingID);
  h.el("button",
       {{"type", "button"},
        {"class", "btn btn--icon btn--danger"},
        {"title", loc.T("common.delete")},
        ds::ConfirmActionAttrs("delbattery_" + id, loc.T("cardetail.batterie.delete_confirm"),
                               ds::del("/api/battery/" + id))},
       [&] { web::Icon(h, "trash-2"); });
}

// Writes the whole panel. The header with the add button comes before the check for readings, so a
// first one can be entered from an empty tab.
void carBatteryPanel(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a) {
  const std::string& id = a.Car.ID;
  h.el("section", {{"class", "panel"}}, [&] {
    h.el("header", {{"class", "section-head"}}, [&] {
      h.el("div", {{"class", "section-head__titles"}}, [&] {
        h.el("p", {{"class", "eyebrow"}}, loc.T("cardetail.tab.batterie"));
        h.el("h3", {{"class", "section-head__title"}}, loc.T("cardetail.batterie.title"));
      });
      h.el("div", {{"class", "journal-actions"}}, [&] {
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--sm btn--soft"},
              {"title", loc.T("cardetail.batterie.add_title")},
              ds::ActionAttrs("addbattery_" + id, ds::post("/api/cars/" + id + "/battery/new"))},
             [&] {
               web::Icon(h, "plus");
               h.el("span", {}, loc.T("cardetail.batterie.add_label"));
             });
      });
    });
    // The return for an empty tab leaves only the callback of the section; h.el still gets control
    // back and can close the element.
    auto [v, any] = BuildBatteryView(loc, a);
    if (!any) {
      h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.batterie.empty_hint"));
      return;
    }
    h.el("div", {{"class", "summary-row"}}, [&] {
      h.el("span", {{"class", "summary-label"}}, loc.T("cardetail.batterie.latest_label") + " " + v.LatestText);
      if (v.HasTrend)
        h.el("span", {{"class", "summary-label"}}, loc.T("cardetail.batterie.degradation_label") + " " + v.TrendText);
      if (v.HasEOL) h.el("span", {{"class", "summary-label"}}, v.EOLText);
    });
    if (auto note = views::sohResidualInsight(loc, a.SellEstimate); !note.empty() && !a.IsSold)
      h.el("p", {{"class", "form-hint"}, {"style", "margin:0 0 0.75rem"}}, note);
    const auto& s = v.Sparkline;
    if (s.Ok) {
      // preserveAspectRatio "none" stretches the drawing to the panel's width at a fixed height,
      // so the coordinates never depend on the screen. It is hidden from screen readers; the table
      // below gives the same readings as text.
      h.el("svg",
           {{"class", "soh-spark"},
            {"width", "100%"},
            {"height", "56"},
            {"viewBox", s.ViewBox},
            {"preserveAspectRatio", "none"},
            {"aria-hidden", "true"},
            {"style", "display:block;width:100%;margin:0.25rem 0 0.75rem"}},
           [&] {
             // SVG paints in document order: the floor line goes first and the dots last, so that
             // they lie on top of the lines.
             h.voidEl("line", {{"x1", "0"},
                               {"y1", s.FloorY},
                               {"x2", std::to_string(s.Width)},
                               {"y2", s.FloorY},
                               {"stroke", "currentColor"},
                               {"stroke-width", "0.5"},
                               {"stroke-dasharray", "2 3"},
                               {"opacity", "0.35"}});
             h.voidEl("polyline",
                      {{"points", s.Points}, {"fill", "none"}, {"stroke", "currentColor"}, {"stroke-width", "1.5"}});
             if (!s.Projection.empty())
               h.voidEl("polyline", {{"points", s.Projection},
                                     {"fill", "none"},
                                     {"stroke", "currentColor"},
                                     {"stroke-width", "1.2"},
                                     {"stroke-dasharray", "2 2"},
                                     {"opacity", "0.5"}});
             for (const auto& d : s.Dots)
               h.voidEl("circle", {{"cx", d.CX}, {"cy", d.CY}, {"r", "2"}, {"fill", "currentColor"}});
           });
    }
    h.el("div", {{"class", "table-scroll"}}, [&] {
      h.el("table", {{"class", "entry-table entry-table--stack"}}, [&] {
        h.el("thead", {}, [&] {
          h.el("tr", {}, [&] {
            h.el("th", {{"scope", "col"}}, loc.T("table.th.date"));
            h.el("th", {{"scope", "col"}}, "km");
            h.el("th", {{"scope", "col"}}, "SoH");
            h.el("th", {{"scope", "col"}}, loc.T("cardetail.batterie.th_source"));
            h.el("th", {{"scope", "col"}, {"class", "th-actions"}},
                 [&] { h.el("span", {{"class", "visually-hidden"}}, loc.T("table.th.actions")); });
          });
        });
        h.el("tbody", {}, [&] {
          for (const auto& row : v.Rows)
            h.el("tr", {{"class", "entry-row"}}, [&] {
              h.el("td", {{"class", "entry-date"}}, row.DateText);
              h.el("td", {{"class", "entry-date"}}, row.KmText);
              h.el("td", {{"class", "entry-desc"}}, row.SohText);
              h.el("td", {{"class", "entry-desc"}}, row.SourceLabel);
              // The command refuses a viewer anyway; the button is left out
              // for one.
              h.el("td", {{"class", "entry-actions entry-actions--view"}}, [&] {
                if (a.CanEdit()) BatteryReadingRowActions(h, loc, row.ID);
              });
            });
        });
      });
    });
  });
}

// The starting values of the dialog as JSON; the doubled braces are fmt's way of writing single
// ones. A km of 0 or less means unknown and becomes null, which decodeReading takes as not given.
// The preset source must be one of model::BatterySources(), or the command would refuse it.
std::string batteryReadingSignals(int64_t km, std::string_view today) {
  // today is the ISO date the dialog writes itself: no character in it needs escaping.
  return fmt::format(R"({{"date":"{}","km":{},"note":"","soh_pct":null,"source":"dashboard"}})", today,
                     km > 0 ? std::to_string(km) : std::string("null"));
}

namespace {

// forID has to equal the id of the input that follows; that is what ties the label to it for
// clicks and screen readers.
void fieldLabel(web::Html& h, std::string_view forID, const std::string& label, const std::string& hint = {}) {
  h.el("label", {{"class", "form-label"}, {"for", forID}}, [&] {
    h.text(label);
    if (!hint.empty()) {
      h.text(" ");
      h.el("span", {{"class", "form-label-hint"}}, hint);
    }
  });
}

}  // namespace

// km and today only fill in the starting values, which the user can change; carID goes into the
// address of the request. The names bound to the inputs are the keys decodeReading looks for, so a
// renamed field has to change in both places.
void BatteryReadingModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, int64_t km,
                         std::string_view today) {
  std::string car(carID);
  const std::string optional = loc.T("cardetail.batterie.optional_hint");
  h.el("dialog", {web::ModalAttrs("battery-modal", "form-modal")}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      h.el("div", {{"class", "form-header"}}, [&] {
        h.el("h2", {{"class", "form-title"}}, [&] {
          web::Icon(h, "battery");
          h.el("span", {}, loc.T("cardetail.batterie.modal_title"));
        });
        h.el("button",
             {{"type", "button"},
              {"class", "btn btn--icon btn--close"},
              {"aria-label", loc.T("common.close")},
              {ds::kOnClick, ds::kCloseDialog}},
             [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
      });
      // The form's own submit is suppressed and its handler does nothing; the request is attached
      // to the submit button below.
      h.el("form",
           {{"id", "battery-form"},
            {"class", "form-body"},
            {ds::kSignals, web::Json::Of(batteryReadingSignals(km, today))},
            {ds::on("submit", "__prevent"), "void 0"}},
           [&] {
             h.el("div", {{"class", "form-grid"}}, [&] {
               h.el("div", {{"class", "form-field"}}, [&] {
                 fieldLabel(h, "br-date", loc.T("cardetail.batterie.field.date"));
                 h.voidEl("input", {{"id", "br-date"},
                                    {"class", "form-input"},
                                    {"type", "date"},
                                    {ds::kBind, "date"},
                                    web::flag("required")});
               });
               h.el("div", {{"class", "form-field"}}, [&] {
                 fieldLabel(h, "br-km", loc.T("cardetail.batterie.field.km"), optional);
                 h.voidEl("input", {{"id", "br-km"},
                                    {"class", "form-input"},
                                    {"type", "number"},
                                    {ds::kBind, "km"},
                                    {"min", "0"},
                                    {"placeholder", loc.T("cardetail.batterie.field.km_placeholder")}});
               });
               h.el("div", {{"class", "form-field"}}, [&] {
                 fieldLabel(h, "br-soh", loc.T("cardetail.batterie.field.soh"));
                 // The limits help while typing but decide nothing: AddBatteryReading checks the
                 // range again and refuses 0 as well.
                 h.voidEl("input", {{"id", "br-soh"},
                                    {"class", "form-input"},
                                    {"type", "number"},
                                    {ds::kBind, "soh_pct"},
                                    {"min", "0"},
                                    {"max", "100"},
                                    {"step", "0.1"},
                                    {"placeholder", loc.T("cardetail.batterie.field.soh_placeholder")},
                                    web::flag("required")});
               });
               h.el("div", {{"class", "form-field"}}, [&] {
                 fieldLabel(h, "br-source", loc.T("cardetail.batterie.th_source"));
                 h.el("select", {{"id", "br-source"}, {"class", "form-input"}, {ds::kBind, "source"}}, [&] {
                   // The same list that isBatterySource checks against, so a source added to the
                   // model can be chosen and is accepted at once.
                   for (const auto& src : model::BatterySources())
                     h.el("option", {{"value", src}}, i18n::BatterySourceLabel(loc, src));
                 });
               });
               h.el("div", {{"class", "form-field form-field--full"}}, [&] {
                 fieldLabel(h, "br-note", loc.T("cardetail.batterie.field.note"), optional);
                 h.voidEl("input", {{"id", "br-note"},
                                    {"class", "form-input"},
                                    {"type", "text"},
                                    {ds::kBind, "note"},
                                    {"placeholder", loc.T("cardetail.batterie.field.note_placeholder")}});
               });
             });
             h.el("p", {{"class", "form-hint"}, {"style", "margin-top:0.75rem"}},
                  loc.T("cardetail.batterie.form_hint"));
             web::FormError(h);
             h.el("div", {{"class", "form-actions"}}, [&] {
               h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
                    loc.T("common.cancel"));
               h.el("button",
                    {{"type", "submit"},
                     {"class", "btn btn--primary"},
                     ds::SubmitActionAttrs("savebattery_" + car, ds::post("/api/cars/" + car + "/battery"))},
                    [&] {
                      web::Icon(h, "plus");
                      h.el("span", {}, loc.T("common.add"));
                    });
             });
           });
    });
  });
}

// Fits carBatteryPanel to the signature the car page's panels share. It captures nothing and
// dereferences in.analysis directly, so the analysis must be set before the panel is drawn.
ledger::CarPanel batteryPanel() {
  return [](web::Html& h, const ledger::CarDetailInput& in) { carBatteryPanel(h, in.loc, *in.analysis); };
}

}  // namespace movantra::features::maintenance
