/*
 * Writes the factory data sheet of a car as one HTML section, from top to bottom into the given
 * Html. carDataSheetPanel stops without a sheet; otherwise it calls header, which ends by drawing
 * the seal, then the energy label, the grid of sections, the census curve and the footer. The
 * order of these calls is the order on the page. The helpers take the sheet by reference, so they
 * rely on carDataSheetPanel having tested the pointer first. Nothing is kept between calls.
 */
#include "features/refdata/datasheet_tab.hpp"

#include <string>

#include "features/refdata/datasheet.hpp"
#include "tgdata/sheet.hpp"
#include "views/actions.hpp"
#include "views/figures.hpp"
#include "web/widgets.hpp"

namespace movantra::features::refdata {

namespace {

using web::Html;

// Ids are shared by the whole HTML page, so the two arcs and the mask carry the car's id; with two
// seals on one page, equal ids would make the second refer to the shapes of the first. All
// coordinates lie in a 200 by 200 box centred on 100,100.
void seal(Html& h, const std::string& carID, const tgdata::SpecSheet& sheet) {
  const std::string top = "wdb-arc-top-" + carID, bot = "wdb-arc-bot-" + carID, mono = "wdb-mono-" + carID;
  h.el("div", {{"class", "wdb-seal"}, {"aria-hidden", "true"}}, [&] {
    h.el("svg", {{"viewBox", "0 0 200 200"}, {"fill", "none"}, {"xmlns", "http://www.w3.org/2000/svg"}}, [&] {
      h.el("defs", {}, [&] {
        // Both arcs run from left to right at radius 78.5, midway between the circles of radius 94
        // and 63 drawn below. They differ in the sweep flag alone: 1 passes over the top, 0 under
        // the bottom, so the text on the lower arc also reads from left to right.
        h.el("path", {{"id", top}, {"d", "M 21.5,100 A 78.5,78.5 0 0,1 178.5,100"}});
        h.el("path", {{"id", bot}, {"d", "M 21.5,100 A 78.5,78.5 0 0,0 178.5,100"}});
        // In a mask white keeps and black hides, so the letter is cut out of the filled disc that
        // refers to this mask further down, and the page background shows through it.
        h.el("mask", {{"id", mono}}, [&] {
          h.el("rect", {{"x", "0"}, {"y", "0"}, {"width", "200"}, {"height", "200"}, {"fill", "white"}});
          h.el("text", {{"x", "100"}, {"y", "71.5"}, {"text-anchor", "middle"}, {"font-size", "16"},
                        {"font-weight", "700"}, {"fill", "black"}},
               "M");
        });
      });
      for (const char* r : {"94", "63"})
        h.el("circle", {{"cx", "100"}, {"cy", "100"}, {"r", r}, {"stroke", "currentColor"}, {"stroke-width", "1.5"}});
      h.el("text", {{"class", "wdb-seal__ring"}, {"fill", "currentColor"}}, [&] {
        // textLength with "spacing" stretches or shrinks the gaps, not the letters, so the text
        // keeps its length whatever font is loaded. Half a circle of radius 78.5 is about 247
        // units long; 158 here and 182 below leave both ends free. An HTML parser maps the
        // lower-case tag name to the SVG element textPath, an XML parser would not.
        h.el("textpath", {{"href", "#" + top}, {"startOffset", "50%"}, {"text-anchor", "middle"},
                          {"textLength", "158"}, {"lengthAdjust", "spacing"}},
             "MOVANTRA \xC2\xB7 WERKSDATEN");
      });
      h.el("text", {{"class", "wdb-seal__ring"}, {"fill", "currentColor"}}, [&] {
        h.el("textpath", {{"href", "#" + bot}, {"startOffset", "50%"}, {"text-anchor", "middle"},
                          {"textLength", "182"}, {"lengthAdjust", "spacing"}},
             "QUELLE ASTRA OPENDATA \xC2\xB7 CH");
      });
      // The two dots sit on the outer circle, 94 units left and right of the centre, level with
      // the ends of both arcs.
      h.el("circle", {{"cx", "6"}, {"cy", "100"}, {"r", "1.8"}, {"fill", "currentColor"}});
      h.el("circle", {{"cx", "194"}, {"cy", "100"}, {"r", "1.8"}, {"fill", "currentColor"}});
      h.el("circle",
           {{"cx", "100"}, {"cy", "66"}, {"r", "15"}, {"fill", "currentColor"}, {"mask", "url(#" + mono + ")"}});
      h.el("text", {{"class", "wdb-seal__code"}, {"x", "100"}, {"y", "100"}, {"text-anchor", "middle"},
                    {"dominant-baseline", "middle"}, {"fill", "currentColor"}},
           sheet.TGCode);
      // A version of 0 or less draws neither the tick nor the version text.
      if (sheet.Version > 0) {
        h.el("path", {{"d", "M 82,128 L 84,131 L 88,125"}, {"stroke", "currentColor"}, {"stroke-width", "1.6"},
                      {"stroke-linecap", "round"}, {"stroke-linejoin", "round"}});
        h.el("text", {{"class", "wdb-seal__ver"}, {"x", "92"}, {"y", "128"}, {"fill", "currentColor"}},
             "TAS v" + std::to_string(sheet.Version));
      }
    });
  });
}

void header(Html& h, const i18n::Localizer& loc, const std::string& carID, const tgdata::SpecSheet& sheet,
            bool originalAvailable) {
  h.el("header", {{"class", "wdb-head"}}, [&] {
    h.el("div", {{"class", "wdb-head__brand"}}, [&] {
      h.el("p", {{"class", "wdb-eyebrow"}}, loc.T("specsheet.eyebrow"));
      h.el("h2", {{"class", "wdb-make"}}, sheet.Make);
      if (!sheet.Model.empty()) h.el("p", {{"class", "wdb-model"}}, sheet.Model);
      // The empty download attribute makes the browser save the answer while the file name comes
      // from the response or the URL. The link to the original below opens a new tab instead.
      h.el("a", {{"class", "wdb-download"}, {"href", web::url("/api/cars/" + carID + "/werksdatenblatt.pdf")},
                 {"download", ""}},
           [&] {
             web::IconClass(h, "file-down", "wdb-download__icon");
             h.el("span", {}, loc.T("specsheet.download"));
           });
      // The caller decides this; for a car without a document the route behind the link answers
      // 404.
      if (originalAvailable)
        h.el("a", {{"class", "wdb-download wdb-download--original"},
                   {"href", web::url("/api/cars/" + carID + "/tg-pdf")},
                   {"target", "_blank"},
                   {"rel", "noopener"}},
             [&] {
               web::IconClass(h, "file-text", "wdb-download__icon");
               h.el("span", {}, loc.T("specsheet.original_pdf"));
             });
    });
    seal(h, carID, sheet);
  });
}

// The badge follows RarityMark alone: 2 shows the produced figure, 1 the rare badge, other values
// nothing. The lines after it are independent of the badge and of each other, and the source line
// is always written.
void footer(Html& h, const i18n::Localizer& loc, const tgdata::SpecSheet& sheet) {
  h.el("footer", {{"class", "wdb-foot"}}, [&] {
    switch (sheet.RarityMark()) {
      case 2:
        // The three bytes are the UTF-8 form of the almost-equal sign, which marks the figure as
        // approximate.
        h.el("span", {{"class", "wdb-badge wdb-badge--collectible"}},
             "\xE2\x89\x88" + sheet.ProducedGrouped() + " " + loc.T("specsheet.produced_worldwide"));
        if (sheet.Rarity && sheet.Rarity->Preserved())
          h.el("span", {{"class", "wdb-badge wdb-badge--preserved"}}, loc.T("specsheet.preserved"));
        break;
      case 1:
        h.el("span", {{"class", "wdb-badge wdb-badge--rare"}}, loc.T("specsheet.rare"));
        break;
      default:
        break;
    }
    if (auto span = sheet.YearSpan(); !span.empty())
      h.el("p", {{"class", "wdb-years"}}, loc.T("specsheet.build_years") + " " + span);
    // The flag separates an unknown count from a known one, so a known count of 0 is still
    // printed.
    if (auto [count, known] = sheet.RarityCount(); known)
      h.el("p", {{"class", "wdb-rarity"}}, loc.T("specsheet.rarity_label") + ": " + std::to_string(count));
    if (!sheet.Rich) h.el("p", {{"class", "wdb-limited"}}, loc.T("specsheet.limited_note"));
    h.el("p", {{"class", "wdb-source"}}, loc.T("specsheet.source"));
  });
}

}  // namespace

void carDataSheetPanel(Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a, const tgdata::SpecSheet* sheet,
                       bool originalAvailable) {
  // Everything below dereferences the sheet, so this test has to stay first; the tab can be asked
  // for without a sheet and then passes null.
  if (!sheet) return;
  const auto& car = a.Car;
  h.el("section", {{"class", "panel panel--wdb"}}, [&] {
    header(h, loc, car.ID, *sheet, originalAvailable);
    // The mark is the class stored with the car, labelled with its year of first registration; the
    // sheet's class is set against it as today's.
    refdata::EnergyLabelChart(h, loc, car.EfficiencyClass, refdata::EnergyLabelYear(views::firstRegistrationYear(car)),
                              sheet->EfficiencyClass, loc.T("specsheet.energy_label.today"));
    h.el("div", {{"class", "wdb-grid"}}, [&] {
      // Sections and rows appear in the order the sheet holds them. Titles and labels are
      // translation keys, while a row's value is finished text and is not translated.
      for (const auto& s : sheet->Sections)
        h.el("section", {{"class", "wdb-block"}}, [&] {
          h.el("h3", {{"class", "wdb-block__title"}}, loc.T(s.TitleKey));
          h.el("dl", {{"class", "wdb-dl"}}, [&] {
            for (const auto& r : s.Rows)
              h.el("div", {{"class", "wdb-item"}}, [&] {
                h.el("dt", {{"class", "wdb-item__label"}}, loc.T(r.LabelKey));
                h.el("dd", {{"class", "wdb-item__value"}}, r.Value);
              });
          });
        });
    });
    // Turns the optional into a pointer, null without rarity data. It points into the sheet and
    // must not outlive it. The curve's points and its seasonal flag are both taken from the same
    // signals.
    const tgdata::RaritySignals* signals = sheet->Rarity ? &*sheet->Rarity : nullptr;
    refdata::CensusCurve(h, loc, views::censusCurvePoints(loc, signals), loc.T("specsheet.census.series"),
                         views::censusIsSeasonal(signals));
    footer(h, loc, *sheet);
  });
}

}  // namespace movantra::features::refdata
