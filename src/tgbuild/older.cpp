// The older epochs: the 1985–1995 raw data and the overall list workbook,
// the one source of registered counts.
#include <algorithm>

#include "log/log.hpp"
#include "tgbuild/builders.hpp"
#include "tgbuild/xlsx.hpp"
#include "tgdata/codes.hpp"
#include "tgdata/text.hpp"

namespace movantra::tgbuild {

namespace {

// A source whose data rows give no type-approval code at all is not a
// source of this kind (a renamed code column, say): the build fails instead
// of writing an empty file over the previous one.
Result<void> refuseCodelessRows(std::string_view what, const std::string& path, int64_t dataRows,
                                int64_t codedRows, std::string_view reason) {
  // A file with no data rows passes, and one coded row is enough to accept the rest: 500 data rows
  // with 1 code pass, 500 with 0 fail.
  if (dataRows == 0 || codedRows > 0) return ok();
  log::Warn("tg-etl: no row with a type-approval code", {{"source", std::string(what)},
                                                         {"file", path},
                                                         {"data_rows", dataRows},
                                                         {"reason", std::string(reason)}});
  return fail("{}: {} data row(s) but none with a type-approval code ({})", path, dataRows, reason);
}

}  // namespace

// Reads in one pass and hands each row to db.add, with or without a code; the two counters only
// decide at the end whether the file is accepted. The caller must therefore drop the build on an
// error, because rows are already in db by then.
Result<void> parseRohdaten(SpecDB& db, const std::string& path) {
  int64_t dataRows = 0, codedRows = 0;
  auto r = forEachRow(path, [&](const RowGetter& row) -> Result<void> {
    ++dataRows;
    TgSpecRow s;
    s.TGCode = tgdata::NormalizeTG(row("TS_CODE"));
    if (!s.TGCode.empty()) ++codedRows;
    s.Make = row("MARKE");
    // The outer trim removes the joining space when either half is blank: "GOLF" with an empty
    // TYPZUSATZ gives "GOLF ", then "GOLF".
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
  // The read error is tested first, so the counts of a half-read file are not judged.
  if (!r) return wrapErr(r.error(), "read TSBASIS");
  if (auto c = refuseCodelessRows("TSBASIS", path, dataRows, codedRows, "no TS_CODE column, or all its cells empty"); !c)
    return wrapErr(c.error(), "read TSBASIS");
  return ok();
}

Result<int64_t> BuildRohdaten(const std::string& path, const std::string& out, BuildTime builtAt) {
  return buildWith(out, builtAt, "2322-Rohdaten TSBASIS.txt (1985-1995)",
                   [&](SpecDB& db) { return parseRohdaten(db, path); });
}

// Tests for substrings in order, and the first hit wins. A blank or unknown format falls through
// to "gesamtliste", so the epoch is never empty. "2. Gen" gives the same label that parseRohdaten
// sets.
std::string genToEpoch(std::string_view format) {
  if (format.find("1. Gen") != std::string_view::npos) return "bis1985";
  if (format.find("2. Gen") != std::string_view::npos) return "1985-1995";
  if (format.find("3. Gen") != std::string_view::npos) return "ab1995";
  return "gesamtliste";
}

// Maps trimmed cell text to its column index and skips blank cells; when a name occurs twice, the
// later column wins. A row without both "Marke" and "Hubraum" is not the header, so title rows
// above it are passed over.
std::optional<GesamtHeader> detectHeader(const std::vector<std::string>& cells) {
  GesamtHeader h;
  for (size_t i = 0; i < cells.size(); ++i) {
    std::string_view name = tgdata::trimSpace(cells[i]);
    if (!name.empty()) h[std::string(name)] = i;
  }
  if (!h.contains("Marke") || !h.contains("Hubraum")) return std::nullopt;
  return h;
}

// Works in two states: until detectHeader accepts a row, rows are only tried as the header, and
// after that each one is data.
Result<void> parseGesamtliste(SpecDB& db, const std::string& path) {
  std::optional<GesamtHeader> header;
  // Stays -1 when the header names no code column, which later also picks the error text.
  int64_t codeColumn = -1;
  int64_t dataRows = 0, codedRows = 0;
  auto r = forEachXLSXRow(path, std::string(kGesamtlisteSheet), [&](const std::vector<std::string>& row) -> Result<void> {
    if (!header) {
      header = detectHeader(row);
      if (!header) return ok();
      // The code column: the first "TG…" name that is not a "TG-…" one
      // (such as "TG-Format"), in column order.
      std::vector<std::pair<size_t, std::string_view>> byColumn;
      // The index comes first in the pair, so the default pair order sorts by sheet position and
      // not by name.
      for (const auto& [name, at] : *header) byColumn.emplace_back(at, name);
      std::sort(byColumn.begin(), byColumn.end());
      for (auto [at, name] : byColumn)
        if (name.starts_with("TG") && !name.starts_with("TG-")) {
          codeColumn = static_cast<int64_t>(at);
          break;
        }
      return ok();
    }
    // A column the header lacks, or a row that ends before it, reads as empty. The view points
    // into row and is valid only within this callback.
    auto cell = [&](std::string_view name) -> std::string_view {
      auto it = header->find(name);
      if (it == header->end() || it->second >= row.size()) return {};
      return tgdata::trimSpace(row[it->second]);
    };
    // Counted before the code is looked at, so that rows in a sheet without a code column still
    // show up as data. Wholly blank rows are left out, otherwise they could make a sheet without
    // vehicles look codeless.
    if (std::any_of(row.begin(), row.end(), [](const std::string& c) { return !tgdata::trimSpace(c).empty(); }))
      ++dataRows;
    if (codeColumn < 0 || static_cast<size_t>(codeColumn) >= row.size()) return ok();
    std::string code = tgdata::NormalizeTG(row[static_cast<size_t>(codeColumn)]);
    if (code.empty()) return ok();
    ++codedRows;
    TgSpecRow s;
    s.TGCode = code;
    s.Model = cell("Typ; Variante/Version");
    // The combined make and type column stands in only when the type column is blank.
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
  if (auto c = refuseCodelessRows("Gesamtliste", path, dataRows, codedRows,
                                  codeColumn < 0 ? "the header has no code column: no cell begins with \"TG\" but not \"TG-\""
                                                 : "the code column's cells are empty");
      !c)
    return wrapErr(c.error(), "read Gesamtliste");
  return ok();
}

Result<int64_t> BuildGesamtliste(const std::string& path, const std::string& out, BuildTime builtAt) {
  return buildWith(out, builtAt, "2100 Neuzugaenge_und_Gesamtliste.xlsx (TG nach Nummer)",
                   [&](SpecDB& db) { return parseGesamtliste(db, path); });
}

}  // namespace movantra::tgbuild
