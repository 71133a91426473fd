// The CSV cost import commands: the side-effect-free preview and the import
// that writes all rows in one transaction.
#include <nlohmann/json.hpp>

#include "core/ulid.hpp"
#include "core/jsonread.hpp"
#include "db/db.hpp"
#include "features/journal/commands.hpp"
#include "features/journal/import_modals.hpp"
#include "features/journal/llm_mapping.hpp"
#include "features/ledger/rows.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/civil.hpp"
#include "model/event.hpp"
#include "web/sse.hpp"

namespace movantra::features::journal {

namespace {

// Larger pasted tables are refused before they are read.
constexpr size_t kMaxImportBody = size_t(5) << 20;

struct ImportRequest {
  std::string tabId;
  std::string csv_data;
  std::optional<ColumnMappingData> mapping;
};

// The JSON body; unknown keys are ignored, a value of the wrong type fails.
Result<ImportRequest> parseImportRequest(std::string_view body, std::string& tab) {
  auto j = readJSON(body);
  if (j.is_discarded()) return fail("import request: not JSON");
  ImportRequest r;
  if (j.is_null()) return r;
  if (!j.is_object()) return fail("import request: not an object");
  if (auto it = j.find("tabId"); it != j.end() && it->is_string()) tab = it->get<std::string>();
  for (auto [key, out] : {std::pair{"tabId", &r.tabId}, std::pair{"csv_data", &r.csv_data}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return fail("import request: {} is not a text", key);
    *out = it->get<std::string>();
  }
  if (auto it = j.find("mapping"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return fail("import request: mapping is not an object");
    auto m = MOVANTRA_TRY(columnMappingFromJSON(it->dump()));
    r.mapping = m;
  }
  return r;
}

// "[a b]": the messages separated by single spaces inside brackets.
std::string bracketList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + "]";
}

// What both commands make of the body after it decoded: the records, the
// mapping, the header flag and the mapped rows; or the message of the first
// fault ("No CSV data provided", "Failed to parse CSV: ...", ...).
struct Analysis {
  Records records;
  ColumnMappingData mapping;
  bool header = false;
  MappedRecords mapped;
};

Result<Analysis> analyse(const JournalCommands& c, const http::Request& req, const ImportRequest& r) {
  if (r.csv_data.empty()) return fail("No CSV data provided");
  auto records = ParseCSV(r.csv_data);
  if (!records) return fail("Failed to parse CSV: {}", records.error().message);
  if (records->empty()) return fail("CSV must have at least 1 row");
  Analysis a;
  a.records = std::move(*records);
  a.mapping = r.mapping ? *r.mapping : c.detectGenericMapping(req, a.records, a.records[0].size());
  a.header = headerPresentByDateCol(a.records, a.mapping.DateCol);
  a.mapped = MapAndValidate(i18n::FromCtx(req), a.records, a.header, a.mapping);
  return a;
}

// false after answering 404 "Car not found" or 500.
bool carExists(const JournalCommands& c, http::ResponseWriter& w, std::string_view carID) {
  auto found = c.cmds.writer->queryValue<std::optional<int64_t>>("SELECT 1 FROM cars WHERE id = ?", carID);
  if (!found) {
    if (found.error().is(db::kNoRows)) {
      http::plainText(w, 404, "Car not found");
      return false;
    }
    log::Error("failed to check car existence", {{"error", found.error()}});
    http::plainText(w, 500, "Internal server error");
    return false;
  }
  return true;
}

journal::ImportPreviewData previewData(const Analysis& a, std::string_view carID) {
  journal::ImportPreviewData d;
  d.Rows = a.mapped.rows;
  d.Errors = a.mapped.errors;
  d.TotalRows = static_cast<int64_t>(a.records.size()) - (a.header ? 1 : 0);
  d.ValidRows = static_cast<int64_t>(d.Rows.size());
  d.ErrorCount = static_cast<int64_t>(d.Errors.size());
  d.CarID = std::string(carID);
  size_t first = a.header ? 1 : 0;
  for (size_t i = first; i < a.records.size() && d.SampleRows.size() < 3; ++i) d.SampleRows.push_back(a.records[i]);
  size_t cols = a.records[0].size();
  for (const auto& r : d.SampleRows) cols = std::max(cols, r.size());
  d.NumCols = static_cast<int64_t>(cols);
  d.Mapping = a.mapping;
  return d;
}

}  // namespace

ColumnMappingData JournalCommands::detectGenericMapping(const http::Request& req, const Records& records, size_t n) const {
  if (modelColumnMapping) {
    if (auto m = modelColumnMapping(req, records)) return *m;
  } else if (std::string key = apiKeyForRequest(req); !key.empty()) {
    // The model's answer counts only when it is sure enough and names a date.
    auto llm = AutoDetectColumnsLLM(key, records);
    if (!llm.error && llm.confidence >= 0.5 && llm.mapping.DateCol >= 0) return llm.mapping;
    if (llm.error) log::Debug("import: model mapping not used", {{"error", *llm.error}});
  }
  return genericMapping(records, n);
}

void JournalCommands::PreviewImport(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  // The preview may send the table to the language model, so it needs the
  // right to import, like the import itself.
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  if (!carExists(*this, w, carID)) return;
  if (req.body.size() > kMaxImportBody) return http::plainText(w, 413, "Request body too large");
  std::string tab;
  auto r = parseImportRequest(req.body, tab);
  if (!r) return http::plainText(w, 400, "Invalid request body");
  auto a = analyse(*this, req, *r);
  if (!a) return http::plainText(w, 400, a.error().message);

  auto d = previewData(*a, carID);
  auto loc = i18n::FromCtx(req);
  web::SSE sse(w);
  // Morphed into the open dialog, so that controls present before and after
  // keep their handlers.
  auto sent = sse.patch_elements(web::render([&](web::Html& h) { journal::ImportPreview(h, loc, d); }));
  // The root's signal declaration is not applied again when it reads as
  // before, so the mapping goes out as its own patch as well.
  if (sent) sent = sse.patch_signals(R"({"_mapping":)" + d.Mapping.ToJSON() + "}");
  if (!sent) log::Error("failed to render import preview", {{"error", sent.error()}});
}

void JournalCommands::ImportEntries(http::Request& req, http::ResponseWriter& w) const {
  std::string carID = req.param("id");
  auto [profileID, allowed] = cmds.requireCarAccess(w, req, carID, model::Access::Edit);
  if (!allowed) return;
  if (!carExists(*this, w, carID)) return;
  if (req.body.size() > kMaxImportBody) return http::plainText(w, 413, "Request body too large");
  std::string tab;
  auto r = parseImportRequest(req.body, tab);
  if (!r) return cmds.formError(w, tab, "Invalid request body");
  tab = r->tabId;
  auto a = analyse(*this, req, *r);
  if (!a) return cmds.formError(w, tab, a.error().message);

  const auto& errors = a->mapped.errors;
  if (!errors.empty()) {
    log::Warn("import validation errors", {{"carID", carID}, {"errors", bracketList(errors)}});
    return cmds.formError(w, tab, "Validation errors: " + bracketList(errors));
  }
  const auto& rows = a->mapped.rows;
  if (rows.empty()) return cmds.formError(w, tab, "No valid entries to import");

  auto tx = ledger::rows::begin(*cmds.writer);
  if (!tx) {
    log::Error("failed to begin transaction", {{"error", tx.error()}});
    return cmds.writeFailed(w, req, tab, tx.error());
  }
  std::string createdAt = model::formatSQLiteTime(model::now());
  for (size_t k = 0; k < rows.size(); ++k) {
    const ImportRow& row = rows[k];
    auto ins = tx->exec(
        "INSERT INTO entries (id, car_id, date, description, category, amount, km, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        newULID(), carID, row.Date, row.Description, row.Type, row.Amount, row.Km, createdAt);
    if (!ins) {
      log::Error("failed to insert entry", {{"error", ins.error()},
                                            {"carID", carID},
                                            {"rowIndex", static_cast<int64_t>(k)},
                                            {"entry", row.ToJSON()}});
      (void)tx->rollback();
      return cmds.formError(w, tab, fmt::format("Failed to insert entry at row {}: {}", k + 1, ins.error().message));
    }
  }
  if (auto cm = tx->commit(); !cm) {
    log::Error("failed to commit transaction", {{"error", cm.error()}});
    return cmds.writeFailed(w, req, tab, cm.error());
  }

  auto n = static_cast<int64_t>(rows.size());
  log::Info("imported entries", {{"carID", carID}, {"count", n}});
  cmds.finish(w, tab,
              {.audit = ledger::EventRow{.Kind = "action",
                                         .Actor = profileID,
                                         .CarID = carID,
                                         .Entity = "entry",
                                         .Verb = "import.csv",
                                         .Detail = ledger::actionCount(n)},
               .events = {{.Type = "entries.imported", .CarID = carID}}});
}

}  // namespace movantra::features::journal
