/*
 * Gathers what every share card draws with: short names for the palette colours, builders for the
 * two faces, and one context object that bundles canvas, localizer, formatter, photo and site
 * host. A card method takes its texts from the localizer, its numbers from the formatter, and
 * places both through the thin wrappers, so all drawing ends in the one canvas. Nothing here
 * tracks a current position: each call carries its own coordinates, and later calls paint on the
 * same surface as earlier ones.
 */
#pragma once
// The drawing context of one share card and the pieces every card shares:
// head, foot, figures with captions, rows of figures, the rarity pill, the
// bars and the two-line labels. Coordinates in pixels from the top left.
#include <string>
#include <string_view>
#include <vector>

#include "features/sharecards/sharecards.hpp"
#include "i18n/format.hpp"
#include "imgcard/canvas.hpp"
#include "imgcard/fonts.hpp"

namespace movantra::features::sharecards {

inline constexpr uint32_t kPaper = imgcard::kPalette.paper;
inline constexpr uint32_t kInk = imgcard::kPalette.ink;
inline constexpr uint32_t kAccent = imgcard::kPalette.accent;
inline constexpr uint32_t kMuted = imgcard::kPalette.muted;
inline constexpr uint32_t kRule = imgcard::kPalette.rule;
inline constexpr uint32_t kTrack = 0xeceae2;

// Size and colour are part of the face, so a text has to be measured with the same face and size
// it is drawn with, or the fitted width is wrong.
inline imgcard::Face display(double size, uint32_t colour) { return {imgcard::Family::Display, size, colour}; }
inline imgcard::Face mono(double size, uint32_t colour) { return {imgcard::Family::Mono, size, colour}; }

class CardCanvas {
 public:
  // Canvas and localizer are kept by reference and the photo by pointer, so all three must outlive
  // this object. The formatter and the host string are its own.
  CardCanvas(imgcard::Canvas& c, const i18n::Localizer& loc, const imgcard::Photo* photo, std::string footDomain)
      : canvas(c), loc(loc), fmt(loc.locale()), carPhoto(photo), site(std::move(footDomain)) {}

  imgcard::Canvas& canvas;
  const i18n::Localizer& loc;
  i18n::Formatter fmt;
  const imgcard::Photo* carPhoto;
  std::string site;  // the host the foot names, upper-cased

  // The message upper-cased.
  std::string up(std::string_view key) const { return imgcard::Upper(loc.T(key)); }

  void rect(uint32_t colour, double x, double y, double w, double h) { canvas.Rect(colour, x, y, w, h); }
  void line(const imgcard::Face& f, std::string_view text, double x, double y) { canvas.Line(f, text, x, y); }
  double tracked(const imgcard::Face& f, std::string_view text, double x, double y, double t) {
    return canvas.Tracked(f, text, x, y, t);
  }
  double width(const imgcard::Face& f, std::string_view text) const { return canvas.TextWidth(f, text); }
  // Draws the context's own photo only. The comparison and chronicle cards have several pictures
  // and call DrawImageFit directly.
  void photoBox(double x, double y, double w, double h) { canvas.DrawImageFit(carPhoto, x, y, w, h); }

  void header();
  void footer(const std::string& name);
  // The hero figure with its unit beside it.
  void hero(const std::string& text, double y, std::string_view unit, double unitY);
  double stat(const std::string& num, const std::string& caption, double x, double y);
  void statRow(const std::vector<CardStat>& stats, double y);
  void rarityBadge(std::string_view rarity, double x, double y);
  void barRow(const std::string& label, int pct, const std::string& amount, double y, double frac);
  void tileLabel(const std::string& name, const std::string& dateRange, double x, double y, double w);
  void wrapTitle(const imgcard::Face& f, const std::string& title, double x, double y, double w);
  void specGrid(const std::vector<CardStat>& stats, double y);
  void domain();

  void drawKennzahl(bool hide, const model::CarAnalysis& a);
  void drawJahresbilanz(bool hide, const model::CarAnalysis& a);
  void drawTrend(bool hide, const model::CarAnalysis& a);
  void drawEffizienz(bool hide, const model::CarAnalysis& a);
  void drawRueckblick(bool hide, const model::CarAnalysis& a);
  // These three take no hide flag because they draw no money amounts: technical data, distance,
  // years, counts and award names.
  void drawSteckbrief(const model::CarAnalysis& a);
  void drawMeilenstein(const model::CarAnalysis& a);
  void drawAchievement(const model::CarAnalysis& a);
  void drawCompare(const imgcard::Photo* mine, const imgcard::Photo* theirs, const model::CarAnalysis& self,
                   const model::CarAnalysis& other);
  // value is the cost per 100 km that drawCompare has already computed, so the column and the
  // headline percentage rest on the same number.
  void compareColumn(const imgcard::Photo* photo, const std::string& label, double x, double w, double value,
                     const model::CarAnalysis& a);
  void drawChronik(const std::vector<ChronikTile>& tiles, int total, std::string_view span);
};

}  // namespace movantra::features::sharecards
