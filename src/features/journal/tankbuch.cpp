// The fuel-log import: header words, row validation, and the preview and
// import commands.
#include "features/journal/tankbuch.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/gate.hpp"
#include "core/jsonread.hpp"
#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/journal/commands.hpp"
#include "features/journal/tankbuch_modals.hpp"
#include "features/ledger/rows.hpp"
#include "live/live.hpp"
#include "log/log.hpp"
#include "model/civil.hpp"
#include "model/event.hpp"
#include "web/sse.hpp"

namespace movantra::features::journal {

namespace {

// Larger pasted logs are refused before they are read, like the CSV import.
constexpr size_t kMaxTankbuchBody = size_t(5) << 20;

// Plain substring search, so a word also matches inside a longer one ("stand" in
// "kilometerstand"). It is case-sensitive and the word lists are lower case, so callers lower the
// text first.
bool tbContainsAny(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return s.find(w) != std::string_view::npos; });
}

// Header tests in the order the fields pick their column.
struct HeaderField {
  // Pointer to the column index this entry fills; the detection loop reads and sets it through the
  // pointer, with -1 meaning no column yet.
  int64_t TankbuchColumnMapping::*field;
  std::initializer_list<std::string_view> words;
  std::string_view exact;  // the whole cell, or empty
};
// The order decides ties, because a column goes to the first open field that matches.
// "Preis/Liter" matches the unit price by "preis/" before the quantity could claim it by "liter".
// "km" must be the whole cell, so a longer header that merely contains it is not taken as the
// odometer.
const HeaderField kHeaderFields[] = {
    {&TankbuchColumnMapping::DateCol, {"datum", "date"}, ""},
    {&TankbuchColumnMapping::DistanceCol, {"strecke", "reichweite", "distance", "seit"}, ""},
    {&TankbuchColumnMapping::OdometerCol, {"stand", "odo", "kilometerstand", "mileage"}, "km"},
    {&TankbuchColumnMapping::PricePerUnitCol, {"/l", "/kwh", "preis/", "pro liter", "kraftstoffpreis", "price/"}, ""},
    {&TankbuchColumnMapping::QuantityCol, {"menge", "liter", "volumen", "quantity", "kwh", "getankt"}, "l"},
    {&TankbuchColumnMapping::AmountCol, {"gesamt", "betrag", "kosten", "total", "amount", "summe"}, ""},
    {&TankbuchColumnMapping::DescriptionCol, {"tankstelle", "station", "bemerkung", "note", "ort"}, ""},
};

// An unmapped column (-1) and a record too short for the column both read as an empty cell, so
// callers need no range check of their own. The sign is tested before the cast, which would turn
// -1 into a huge index.
std::string cellAt(const Record& r, int64_t idx) {
  if (idx < 0 || static_cast<uint64_t>(idx) >= r.size()) return {};
  return std::string(trimUnicodeSpace(r[static_cast<size_t>(idx)]));
}

std::string rowError(const i18n::Localizer& loc, size_t row, const std::string& msg) {
  return loc.Tf("err.import.row_prefix", {{"Row", static_cast<int64_t>(row)}, {"Msg", msg}});
}

std::string valueError(const i18n::Localizer& loc, std::string_view key, const std::string& value) {
  return loc.Tf(key, {{"Value", value}});
}

// The body of both commands. The mapping is absent on a first analysis and present when the import
// button sends back the previewed one.
struct TankbuchRequest {
  std::string tabId;
  std::string csv_data;
  std::optional<TankbuchColumnMapping> mapping;
};

// Reads the JSON body strictly: a member of the wrong type fails the whole request, while a
// missing or null one keeps its default. A null body gives an empty request, which both commands
// then refuse for its empty csv_data.
Result<TankbuchRequest> parseTankbuchRequest(std::string_view body, std::string& tab) {
  auto j = readJSON(body);
  if (j.is_discarded()) return fail("tankbuch request: not JSON");
  TankbuchRequest r;
  if (j.is_null()) return r;
  if (!j.is_object()) return fail("tankbuch request: not an object");
  // The tab goes out through its own parameter before the strict checks, so the import can still
  // address its form error to that tab when the rest of the body is refused.
  if (auto it = j.find("tabId"); it != j.end() && it->is_string()) tab = it->get<std::string>();
  for (auto [key, out] : {std::pair{"tabId", &r.tabId}, std::pair{"csv_data", &r.csv_data}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return fail("tankbuch request: {} is not a text", key);
    *out = it->get<std::string>();
  }
  if (auto it = j.find("mapping"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return fail("tankbuch request: mapping is not an object");
    auto m = MOVANTRA_TRY(tankbuchMappingFromJSON(it->dump()));
    // Every imported row takes the mapping's unit and category unless its
    // quantity cell names a unit: only the values a fill can have are taken.
    if (m.Unit != "L" && m.Unit != "kWh") return fail("tankbuch request: unit must be \"L\" or \"kWh\"");
    if (m.Category != "fuel" && m.Category != "electricity")
      return fail("tankbuch request: category must be \"fuel\" or \"electricity\"");
    r.mapping = m;
  }
  return r;
}

struct Resolved {
  TankbuchColumnMapping mapping;
  bool usedLLM = false;
};

// The request's mapping as sent; else detection; else fixed positions.
Resolved resolveTankbuchMapping(const JournalCommands& c, const http::Request& req, const Records& records,
                                const std::optional<TankbuchColumnMapping>& sent) {
  // A sent mapping wins, so the import uses the columns the reader saw in the preview and makes no
  // second model call. usedLLM is false here even if the model had proposed that mapping.
  if (sent) return {*sent, false};
  auto d = AutoDetectTankbuch(c.apiKeyForRequest(req), records);
  if (d) return {d->mapping, d->usedLLM};
  // Reached only without records, the one case in which AutoDetectTankbuch fails. The validation
  // then has no row to read.
  return {TankbuchColumnMapping{.DateCol = 0, .OdometerCol = 1, .QuantityCol = 2, .AmountCol = 3}, false};
}

struct TankbuchAnalysis {
  TankbuchColumnMapping mapping;
  bool usedLLM = false;
  TankbuchRows mapped;
  int64_t records = 0;
};

// The path shared by preview and import, so both judge a row by the same rules: settle the
// columns, decide on the header, then validate.
TankbuchAnalysis analyse(const JournalCommands& c, const http::Request& req, const Records& records,
                 const std::optional<TankbuchColumnMapping>& sent) {
  TankbuchAnalysis a;
  auto r = resolveTankbuchMapping(c, req, records, sent);
  a.mapping = r.mapping;
  a.usedLLM = r.usedLLM;
  // Decided from the records each time, replacing what the detection or the sent mapping said. It
  // has to happen before the validation, which uses it to choose the first data record.
  a.mapping.HasHeader = headerPresentByDateCol(records, a.mapping.DateCol);
  a.mapped = MapAndValidateTankbuch(i18n::FromCtx(req), records, a.mapping);
  a.records = static_cast<int64_t>(records.size());
  return a;
}

TankbuchPreviewData analyzeTankbuch(const TankbuchAnalysis& a, std::string_view carID) {
  TankbuchPreviewData d;
  d.CarID = std::string(carID);
  for (const auto& r : a.mapped.rows)
    d.Rows.push_back({r.Date, r.OdometerKm, r.Quantity, r.Unit, r.Amount, r.Description,
                      r.Distance ? std::to_string(*r.Distance) : std::string(), r.Category});
  d.Errors = a.mapped.errors;
  // Blank records count here but yield neither a row nor an error, so the two counts below can add
  // up to less. Five records with a header, one blank and one faulty give a total of 4, with 2
  // valid rows and 1 error.
  d.TotalRows = a.records - (a.mapping.HasHeader ? 1 : 0);
  d.ValidRows = static_cast<int64_t>(d.Rows.size());
  d.ErrorCount = static_cast<int64_t>(d.Errors.size());
  d.Unit = a.mapping.Unit;
  d.Category = a.mapping.Category;
  d.UsedLLM = a.usedLLM;
  d.Confidence = a.mapping.Confidence;
  d.MappingJSON = a.mapping.ToJSON();
  return d;
}

}  // namespace

// Walks the header cells from left to right and gives each to at most one field; a field keeps the
// first column it gets. "Datum, km, Liter, Betrag" becomes date 0, odometer 1, quantity 2 and
// amount 3. Without records no column is set.
TankbuchColumnMapping autoDetectTankbuchHeuristic(const Records& records) {
  TankbuchColumnMapping m{.HasHeader = true, .Confidence = 0.5};
  if (records.empty()) return m;
  const Record& header = records[0];
  for (size_t i = 0; i < header.size(); ++i) {
    std::string cell = lowerUnicode(trimUnicodeSpace(header[i]));
    for (const auto& f : kHeaderFields) {
      if (m.*f.field != -1) continue;
      if (tbContainsAny(cell, f.words) || (!f.exact.empty() && cell == f.exact)) {
        m.*f.field = static_cast<int64_t>(i);
        // Only the header of the quantity column decides the unit: "Menge kWh" makes the log one
        // of charges. Otherwise the mapping keeps its default unit and category.
        if (f.field == &TankbuchColumnMapping::QuantityCol && cell.find("kwh") != std::string::npos) {
          m.Unit = "kWh";
          m.Category = "electricity";
        }
        // Stops after the first match, so one column never serves two fields.
        break;
      }
    }
  }
  // A bare "Preis" or "Price" is the amount's weaker word: it is taken only
  // when no column named a total, and the demotion below makes it the unit
  // price when a quantity column is there ("Gesamtpreis" stays the amount).
  if (m.AmountCol == -1) {
    for (size_t i = 0; i < header.size() && m.AmountCol == -1; ++i) {
      const auto col = static_cast<int64_t>(i);
      // A column that already has a field is not reused: in "Preis/l" the word "preis" is found
      // too, but that column is already the unit price.
      bool taken = false;
      for (const auto& f : kHeaderFields) taken = taken || m.*f.field == col;
      if (!taken && tbContainsAny(lowerUnicode(trimUnicodeSpace(header[i])), {"preis", "price"})) m.AmountCol = col;
    }
  }
  demoteAmountIfUnitPrice(m, header);
  return m;
}

// A failed model call is only logged and the header words take over, so with at least one record
// there is always a mapping, though its columns may be unset.
Result<DetectedMapping> AutoDetectTankbuch(std::string_view key, const Records& records) {
  if (records.empty()) return fail("no rows");
  if (!key.empty()) {
    auto m = autoDetectTankbuchLLM(key, records);
    if (m) return DetectedMapping{*m, true};
    log::Debug("tankbuch: model mapping not used", {{"error", m.error()}});
  }
  return DetectedMapping{autoDetectTankbuchHeuristic(records), false};
}

// Understands "45,3 L", "45 Liter" and "12 kWh" in any case. A bare number such as "45.3" names no
// unit, and the caller then keeps the mapping's.
std::optional<std::string> unitFromCell(std::string_view cell) {
  std::string lower = lowerUnicode(cell);
  if (lower.find("kwh") != std::string::npos) return std::string("kWh");
  std::string_view trimmed = trimUnicodeSpace(lower);
  if (trimmed.ends_with("l") || tbContainsAny(lower, {" l", "liter", "ltr"})) return std::string("L");
  return std::nullopt;
}

// Keeps digits, separators, spaces and the minus sign, and leaves the reading to parseAmount. The
// minus has to survive: without it "-5 L" would pass as 5 instead of being refused as not
// positive.
Result<double> parseQuantity(std::string_view cell) {
  std::string kept;
  for (char c : cell)
    if ((c >= '0' && c <= '9') || c == ',' || c == '.' || c == '\'' || c == ' ' || c == '-') kept += c;
  return parseAmount(kept);
}

// Scales to hundredths, rounds and scales back: 1.789 × 45.3 = 81.0417 becomes 8104.17, then 8104,
// then 81.04.
double derivedAmount(double price, double quantity) { return std::round(price * quantity * 100) / 100; }

TankbuchRows MapAndValidateTankbuch(const i18n::Localizer& loc, const Records& records,
                                    const TankbuchColumnMapping& m) {
  TankbuchRows out;
  for (size_t i = m.HasHeader ? 1 : 0; i < records.size(); ++i) {
    const Record& rec = records[i];
    // Counts all records from 1, header and blank ones included, so the first record below a
    // header is reported as row 2.
    size_t rowNum = i + 1;
    // This also skips a record without any cells, since all_of holds for an empty range.
    if (std::all_of(rec.begin(), rec.end(), [](const std::string& c) { return trimUnicodeSpace(c).empty(); }))
      continue;
    // Records the row's error; the caller must follow it with continue, or the row would go on and
    // could be imported as well.
    auto bad = [&](std::string msg) { out.errors.push_back(rowError(loc, rowNum, msg)); };

    std::string dateCell = cellAt(rec, m.DateCol);
    if (dateCell.empty()) {
      bad(loc.T("err.import.date_missing"));
      continue;
    }
    auto date = parseDate(dateCell);
    if (!date) {
      bad(valueError(loc, "err.import.bad_date", dateCell));
      continue;
    }
    std::string qtyCell = cellAt(rec, m.QuantityCol);
    auto qty = parseQuantity(qtyCell);
    // Zero and negative quantities are refused with the same message as unreadable ones, so each
    // accepted row has a quantity above zero.
    if (!qty || *qty <= 0) {
      bad(valueError(loc, "err.import.bad_quantity", qtyCell));
      continue;
    }
    TankbuchImportRow row;
    row.Date = *date;
    row.Quantity = *qty;
    row.Unit = m.Unit;
    row.Category = m.Category;
    // A unit in the cell overrides the mapping for this row alone, and the category changes with
    // it so that the two agree. "12 kWh" in a log of litres becomes an electricity entry.
    if (auto unit = unitFromCell(qtyCell)) {
      row.Unit = *unit;
      row.Category = *unit == "kWh" ? "electricity" : "fuel";
    }
    // A mapped amount column takes precedence over a unit price. If its cell cannot be read the
    // row is refused; the price column is not tried instead.
    if (m.AmountCol >= 0) {
      std::string cell = cellAt(rec, m.AmountCol);
      auto amount = parseAmount(cell);
      if (!amount) {
        bad(valueError(loc, "err.import.bad_amount", cell));
        continue;
      }
      row.Amount = *amount;
    } else if (m.PricePerUnitCol < 0) {
      // With neither column mapped, every row that passed the date and quantity checks ends here,
      // so nothing can be imported.
      bad(loc.T("err.import.no_amount_or_price"));
      continue;
    } else {
      std::string cell = cellAt(rec, m.PricePerUnitCol);
      auto price = parseAmount(cell);
      if (!price) {
        bad(valueError(loc, "err.import.bad_price", cell));
        continue;
      }
      row.Amount = derivedAmount(*price, row.Quantity);
    }
    // The odometer is optional: an empty cell or an unmapped column leaves 0. A cell with text
    // that is no distance refuses the row.
    std::string odoCell = cellAt(rec, m.OdometerCol);
    if (!odoCell.empty()) {
      auto km = parseKm(odoCell);
      if (!km) {
        bad(valueError(loc, "err.import.bad_odometer", odoCell));
        continue;
      }
      row.OdometerKm = *km;
    }
    // The distance is less strict than the odometer: an unreadable one is left unset and the row
    // is still accepted.
    if (std::string distCell = cellAt(rec, m.DistanceCol); !distCell.empty())
      if (auto d = parseKm(distCell)) row.Distance = *d;
    row.Description = cellAt(rec, m.DescriptionCol);
    // Follows the row's own unit rather than the mapping's, so a charge inside a fuel log is
    // labelled as a charge.
    if (row.Description.empty()) row.Description = row.Unit == "kWh" ? "Ladung" : "Tankfüllung";
    // Reached only after the last check, so a refused row never leaves a half-filled entry behind.
    out.rows.push_back(std::move(row));
  }
  return out;
}

// Returns an empty key when the acting profile has the feature switched off. AutoDetectTankbuch
// takes an empty key as the sign to use the header words, so this switch decides whether a log
// goes to the model.
std::string JournalCommands::apiKeyForRequest(const http::Request& req) const {
  settings::Store s(*cmds.writer, ledger::actingProfile(cmds.profileOf, req));
  if (!ai::aiFeatureOn(s, "ai_tankbuch")) return {};
  return ai::ocrKey(s);
}

// Writes nothing to the database. Refusals are plain HTTP errors sent before the event stream
// opens; after that the answer consists of the preview fragment followed by the signals.
void JournalCommands::PreviewTankbuch(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  // The preview may send the log to the language model: it needs the right
  // to import.
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  if (req.body.size() > kMaxTankbuchBody) return http::plainText(w, 413, "Request body too large");
  std::string tab;
  auto r = parseTankbuchRequest(req.body, tab);
  if (!r) return http::plainText(w, 400, "Invalid request body");
  if (r->csv_data.empty()) return http::plainText(w, 400, "No data provided");
  auto records = ParseCSV(r->csv_data);
  if (!records) return http::plainText(w, 400, "Failed to parse: " + records.error().message);
  if (records->empty()) return http::plainText(w, 400, "No rows found");

  auto d = analyzeTankbuch(analyse(*this, req, *records, r->mapping), carID);
  auto loc = i18n::FromCtx(req);
  web::SSE sse(w);
  auto sent = sse.patch_elements(web::render([&](web::Html& h) { journal::TankbuchPreview(h, loc, d); }));
  if (!sent) log::Error("tankbuch: failed to render preview", {{"error", sent.error()}, {"carID", carID}});
  // The root's signal declaration is not applied again when it reads as
  // before, so the mapping goes out with the busy reset as well.
  auto cleared = sse.patch_signals(R"({"_tbmap":)" + d.MappingJSON + R"(,"_busy":""})");
  // A browser that closed the connection in the meantime is no error worth logging.
  if (!cleared && !live::isClientGone(cleared.error()))
    log::Error("tankbuch: failed to clear busy", {{"error", cleared.error()}, {"carID", carID}});
}

// Takes no rows from the preview: the text is parsed and validated again here, with the mapping
// sent along. Rows that fail validation are left out, while the valid ones are stored together or
// not at all.
void JournalCommands::ImportTankbuch(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  // Tells a car that does not exist (404) from a failed query (500) before the body is read.
  auto found = cmds.writer->queryValue<std::optional<int64_t>>("SELECT 1 FROM cars WHERE id = ?", carID);
  if (!found) {
    if (found.error().is(db::kNoRows)) return http::plainText(w, 404, "Car not found");
    log::Error("tankbuch: check car", {{"error", found.error()}});
    return http::plainText(w, 500, "Internal server error");
  }
  if (req.body.size() > kMaxTankbuchBody) return http::plainText(w, 413, "Request body too large");
  std::string tab;
  auto r = parseTankbuchRequest(req.body, tab);
  if (!r) return cmds.formError(w, tab, "Invalid request body");
  tab = r->tabId;
  if (r->csv_data.empty()) return cmds.formError(w, tab, "No data provided");
  auto records = ParseCSV(r->csv_data);
  if (!records) return cmds.formError(w, tab, "Failed to parse: " + records.error().message);

  auto a = analyse(*this, req, *records, r->mapping);
  const auto& rows = a.mapped.rows;
  // Also covers input that parsed to no records, which the preview refuses separately.
  if (rows.empty()) return cmds.formError(w, tab, "No valid entries to import");

  auto tx = ledger::rows::begin(*cmds.writer);
  if (!tx) {
    log::Error("tankbuch: begin tx", {{"error", tx.error()}});
    return cmds.writeFailed(w, req, tab, tx.error());
  }
  // Taken once before the loop, so all entries of one import share the same creation time.
  std::string createdAt = model::formatSQLiteTime(model::now());
  for (size_t k = 0; k < rows.size(); ++k) {
    const auto& row = rows[k];
    auto ins = tx->exec(
        "INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit, distance, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        newULID(), carID, row.Date, row.Description, row.Amount, row.OdometerKm, row.Category, row.Quantity, row.Unit,
        row.Distance, createdAt);
    // The first failed insert undoes the whole import, so the reader can send the log again
    // without creating duplicates. The number in the message counts validated rows, not records of
    // the pasted text.
    if (!ins) {
      log::Error("tankbuch: insert entry",
                 {{"error", ins.error()}, {"carID", carID}, {"rowIndex", static_cast<int64_t>(k)}});
      (void)tx->rollback();
      return cmds.formError(w, tab, fmt::format("Failed to insert row {}: {}", k + 1, ins.error().message));
    }
  }
  if (auto cm = tx->commit(); !cm) {
    log::Error("tankbuch: commit", {{"error", cm.error()}});
    return cmds.writeFailed(w, req, tab, cm.error());
  }
  auto n = static_cast<int64_t>(rows.size());
  log::Info("tankbuch imported", {{"carID", carID}, {"count", n}});
  // Runs only after the commit, so the audit row and the event never announce entries that were
  // rolled back. There is one of each for the whole import, and the event names the car but no
  // single entry.
  cmds.finish(w, tab,
              {.audit = ledger::EventRow{.Kind = "action",
                                         .Actor = profileID,
                                         .CarID = carID,
                                         .Entity = "entry",
                                         .Verb = "import.tankbuch",
                                         .Detail = ledger::actionCount(n)},
               .events = {{.Type = "entries.imported", .CarID = carID}}});
}

}  // namespace movantra::features::journal
