// All epochs into one tgdata.db: the modern files, the 1985–1995 raw data,
// the overall list, then TAS. The first row of a code wins, so this order is
// the precedence between them.
#include "tgbuild/builders.hpp"

namespace movantra::tgbuild {

Result<int64_t> BuildMerged(const std::string& out, BuildTime builtAt, const MergedSources& src) {
  return buildWith(
      out, builtAt, "merged (2200 friendly auto+moto+anhaenger + 2322 TSBASIS + 2100 Gesamtliste + 4300 TAS)",
      [&](SpecDB& db) -> Result<void> {
        if (!src.TGAutomobil.empty() || !src.TGMoto.empty() || !src.TGAnhaenger.empty())
          if (auto r = parseFriendly(db, src.TGAutomobil, src.TGMoto, src.TGAnhaenger, src.Emissionen, src.Verbrauch);
              !r)
            return r;
        if (!src.TSBASIS.empty())
          if (auto r = parseRohdaten(db, src.TSBASIS); !r) return r;
        if (!src.Gesamtliste.empty())
          if (auto r = parseGesamtliste(db, src.Gesamtliste); !r) return r;
        if (!src.TASAutomobil.empty() || !src.TASMotorrad.empty() || !src.TASAnhaenger.empty())
          if (auto r = parseTAS(db, src.TASAutomobil, src.TASMotorrad, src.TASAnhaenger, src.TASEmission); !r)
            return r;
        return ok();
      });
}

}  // namespace movantra::tgbuild
