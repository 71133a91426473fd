#pragma once
// The two faces of the image cards, loaded once per process into a private
// font configuration that holds nothing else, so what is drawn never
// depends on the fonts installed on the machine: the display face Playfair
// Display at weight 750 and the monospaced face IBM Plex Mono Regular.
//
//   if (auto r = imgcard::loadShareFonts(); !r) return r;
//   std::lock_guard lock(imgcard::fontLock());
//   PangoContext* pc = pango_font_map_create_context(imgcard::shareFontMap());
#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/error.hpp"

struct _PangoFontMap;

namespace movantra::imgcard {

// The two card faces, shared by the image cards and the PDF documents.
enum class Family { Display, Mono };

inline constexpr std::string_view kDisplayFamily = "Playfair Display";
inline constexpr int kDisplayWeight = 750;
inline constexpr std::string_view kMonoFamily = "IBM Plex Mono";

// The card palette as 0xRRGGBB.
// onAccent is text on coloured fills: the paper's colour, kept apart.
struct Palette {
  uint32_t paper, ink, accent, muted, rule, onAccent;
};
inline constexpr Palette kPalette{0xfaf9f5, 0x1b1815, 0x1f4d3a, 0x574f46, 0xe2ded5, 0xfaf9f5};

// Loads the faces on the first call; every call returns the result of that
// one load.
Result<void> loadShareFonts();

// The font map of the two faces; null until loadShareFonts succeeded.
_PangoFontMap* shareFontMap();

// Held while drawing with the font map: its caches are not shared safely
// between threads.
std::mutex& fontLock();

}  // namespace movantra::imgcard
