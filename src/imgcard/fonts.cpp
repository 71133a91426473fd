#include "imgcard/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <stdlib.h>

#include "imgcard/text_lazy.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "embed/embed.hpp"

namespace movantra::imgcard {

lazylib::Library& textLibrary() {
  static lazylib::Library lib("the text layout libraries", {"libcairo.so.2", "libfontconfig.so.1", "libpango-1.0.so.0",
                                                            "libpangoft2-1.0.so.0", "libpangocairo-1.0.so.0"});
  return lib;
}

namespace {

namespace fs = std::filesystem;

struct Loaded {
  Result<void> result = ok();
  PangoFontMap* map = nullptr;
  fs::path dir;

  // The font files stay on disk while the process runs: the font map opens
  // them when a face is first drawn.
  ~Loaded() {
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Result<void> load(Loaded& l) {
  if (auto r = lazylib::gobjectLibrary().load(); !r) return wrapErr(r.error(), "load share fonts");
  if (auto r = textLibrary().load(); !r) return wrapErr(r.error(), "load share fonts");
  auto files = embed::WithPrefix("fonts/card/");
  if (files.empty()) return fail("load share fonts: no embedded fonts");
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string templ = (tmp / "movantra-fonts-XXXXXX").string();
  if (!mkdtemp(templ.data())) return fail("load share fonts: create directory: {}", std::strerror(errno));
  l.dir = templ;

  FcConfig* cfg = FcConfigCreate();
  if (!cfg) return fail("load share fonts: create font configuration");
  for (const auto& f : files) {
    fs::path path = l.dir / fs::path(std::string(f.name)).filename();
    {
      std::ofstream out(path, std::ios::binary);
      out.write(f.data.data(), static_cast<std::streamsize>(f.data.size()));
      if (!out) {
        FcConfigDestroy(cfg);
        return fail("load share fonts: write {}", path.string());
      }
    }
    if (!FcConfigAppFontAddFile(cfg, reinterpret_cast<const FcChar8*>(path.c_str()))) {
      FcConfigDestroy(cfg);
      return fail("load share fonts: add {}", path.string());
    }
  }
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!map) {
    FcConfigDestroy(cfg);
    return fail("load share fonts: no font map");
  }
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), cfg);
  FcConfigDestroy(cfg);

  // Both families must be there, or text would fall back to nothing.
  PangoFontFamily** families = nullptr;
  int n = 0;
  pango_font_map_list_families(map, &families, &n);
  bool display = false, mono = false;
  for (int i = 0; i < n; ++i) {
    std::string_view name = pango_font_family_get_name(families[i]);
    display = display || name == kDisplayFamily;
    mono = mono || name == kMonoFamily;
  }
  g_free(families);
  if (!display || !mono) {
    g_object_unref(map);
    return fail("load share fonts: families missing (display {}, mono {})", display, mono);
  }
  l.map = map;
  return ok();
}

Loaded& loaded() {
  static Loaded l;
  static std::once_flag once;
  std::call_once(once, [] { l.result = load(l); });
  return l;
}

}  // namespace

Result<void> loadShareFonts() { return loaded().result; }

_PangoFontMap* shareFontMap() { return loaded().map; }

std::mutex& fontLock() {
  static std::mutex m;
  return m;
}

}  // namespace movantra::imgcard
