// The older epochs: the 1985–1995 raw data and the overall list workbook,
// the one source of registered counts.
#include "tgbuild/builders.hpp"
#include "tgbuild/xlsx.hpp"
#include "tgdata/codes.hpp"
#include "tgdata/text.hpp"

namespace movantra::tgbuild {

Result<void> parseRohdaten(specDB& db, const std::string& path) {
  auto r = forEachRow(path, [&](const RowGetter& row) -> Result<void> {
    tgSpecRow s;
    s.TGCode = tgdata::NormalizeTG(row("TS_CODE"));
    s.Make = row("MARKE");
    s.Model = tgdata::trimSpace(std::string(row("TYP")) + " " + std::string(row("TYPZUSATZ")));
    s.Fahrzeugart = row("FZART");
    s.Body = row("KARCODE");
    s.DisplacementCcm = toInt(row("M_HUBR"));
    s.PowerKw = toFloat(row("M_LEIST"));
    s.KerbWeightKg = toInt(row("LGEWT"));
    s.GrossWeightKg = toInt(row("GEWGT"));
    s.TrailerLoadKg = toInt(row("ANHLM1"));
    s.Seats = toInt(row("PL_T"));
    s.NoiseStationaryDB = toFloat(row("EDBA1"));
    s.FirstYear = yearOf(row("GEN_DAT"));
    s.SourceEpoch = "1985-1995";
    return db.add(s);
  });
  if (!r) return wrapErr(r.error(), "read TSBASIS");
  return ok();
}

Result<int64_t> BuildRohdaten(const std::string& path, const std::string& out, BuildTime builtAt) {
  return buildWith(out, builtAt, "2322-Rohdaten TSBASIS.txt (1985-1995)",
                   [&](specDB& db) { return parseRohdaten(db, path); });
}

std::string genToEpoch(std::string_view format) {
  if (format.find("1. Gen") != std::string_view::npos) return "bis1985";
  if (format.find("2. Gen") != std::string_view::npos) return "1985-1995";
  if (format.find("3. Gen") != std::string_view::npos) return "ab1995";
  return "gesamtliste";
}

std::optional<GesamtHeader> detectHeader(const std::vector<std::string>& cells) {
  GesamtHeader h;
  for (size_t i = 0; i < cells.size(); ++i) {
    std::string_view name = tgdata::trimSpace(cells[i]);
    if (!name.empty()) h[std::string(name)] = i;
  }
  if (!h.contains("Marke") || !h.contains("Hubraum")) return std::nullopt;
  return h;
}

Result<void> parseGesamtliste(specDB& db, const std::string& path) {
  std::optional<GesamtHeader> header;
  int64_t codeColumn = -1;
  auto r = forEachXLSXRow(path, std::string(kGesamtlisteSheet), [&](const std::vector<std::string>& row) -> Result<void> {
    if (!header) {
      header = detectHeader(row);
      if (!header) return ok();
      // The code column: the first "TG…" name that is not a "TG-…" one
      // (such as "TG-Format"), in column order.
      std::vector<std::pair<size_t, std::string_view>> byColumn;
      for (const auto& [name, at] : *header) byColumn.emplace_back(at, name);
      std::sort(byColumn.begin(), byColumn.end());
      for (auto [at, name] : byColumn)
        if (name.starts_with("TG") && !name.starts_with("TG-")) {
          codeColumn = static_cast<int64_t>(at);
          break;
        }
      return ok();
    }
    auto cell = [&](std::string_view name) -> std::string_view {
      auto it = header->find(name);
      if (it == header->end() || it->second >= row.size()) return {};
      return tgdata::trimSpace(row[it->second]);
    };
    if (codeColumn < 0 || static_cast<size_t>(codeColumn) >= row.size()) return ok();
    std::string code = tgdata::NormalizeTG(row[static_cast<size_t>(codeColumn)]);
    if (code.empty()) return ok();
    tgSpecRow s;
    s.TGCode = code;
    s.Model = cell("Typ; Variante/Version");
    if (s.Model.empty()) s.Model = cell("Marke und Typ");
    s.Make = cell("Marke");
    s.Fahrzeugart = cell("Fahrzeugart");
    s.Body = cell("Karosserieform");
    s.Fuel = cell("Treibstoffcode");
    s.DisplacementCcm = toInt(cell("Hubraum"));
    s.PowerKw = toFloat(cell("Leistung kW"));
    s.KerbWeightKg = toInt(cell("Leergew. von"));
    s.GrossWeightKg = toInt(cell("Gesamtgew. von"));
    s.Seats = toInt(cell("Sitze von"));
    s.SourceEpoch = genToEpoch(cell("TG-Format"));
    if (auto a = db.add(s); !a) return a;
    // Every row with a code counts, even when an earlier row of it won.
    return db.addBestand(code, toInt(cell("Bestand in Verkehr")));
  });
  if (!r) return wrapErr(r.error(), "read Gesamtliste");
  return ok();
}

Result<int64_t> BuildGesamtliste(const std::string& path, const std::string& out, BuildTime builtAt) {
  return buildWith(out, builtAt, "2100 Neuzugaenge_und_Gesamtliste.xlsx (TG nach Nummer)",
                   [&](specDB& db) { return parseGesamtliste(db, path); });
}

}  // namespace movantra::tgbuild
