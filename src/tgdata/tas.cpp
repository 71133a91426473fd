/*
 * Looks up named technical fields by type-approval code and keeps the one reader that the program
 * shares. Open yields a reader with a pool, or an absent one when openReference gives none.
 * PublishTAS stores the reader's state in an atomic slot, and TASReader builds a reader on
 * whatever state is there. OpenAndPublishReferences handles the reference files one after the
 * other, so a failed one does not keep the next from loading.
 */
#include "tgdata/tas.hpp"

#include <atomic>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "log/log.hpp"
#include "tgdata/codes.hpp"
#include "tgdata/ecoc.hpp"
#include "tgdata/rarity.hpp"
#include "tgdata/realworld.hpp"
#include "tgdata/reference.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::tgdata {

struct TASDB::State {
  std::shared_ptr<db::Pool> pool;
};

namespace {

// Built on first use and null until then, so TASReader before any publish returns the absent
// reader.
std::atomic<std::shared_ptr<const TASDB::State>>& tasSlot() {
  static std::atomic<std::shared_ptr<const TASDB::State>> s;
  return s;
}

// Opens one reference file; the reader when it opened, none when the file
// is missing or failed (the failure logged with its message).
template <class Reader>
void openOne(const std::string& dir, std::string_view file, std::string_view failure, void (*publish)(Reader)) {
  auto opened = Reader::Open((std::filesystem::path(dir) / file).string());
  if (!opened) {
    log::Warn(failure, {{"error", opened.error()}});
    return;
  }
  // An absent reader is not published, so one already in the slot stays there.
  if (opened->Available()) publish(std::move(*opened));
}

}  // namespace

Result<TASDB> TASDB::Open(const std::string& path) {
  auto pool = MOVANTRA_TRY(openReference(path));
  if (!pool) return TASDB();
  auto st = std::make_shared<State>();
  st->pool = pool;
  return TASDB(std::move(st));
}

bool TASDB::Available() const { return s_ && s_->pool; }

// The pool belongs to the shared state: closing one copy closes it for each copy on that state,
// the published one included.
Result<void> TASDB::Close() {
  if (!Available()) return ok();
  return s_->pool->close();
}

std::optional<TASSheet> TASDB::queryTAS(const std::string& code) const {
  auto row = s_->pool->queryRow("SELECT version, definitive, spec_json FROM tas_spec WHERE tg_code = ?", code);
  if (!row) return std::nullopt;
  // A NULL version is accepted and becomes 0.
  std::optional<int64_t> version;
  TASSheet t;
  std::string json;
  if (!row->scan(version, t.Definitive, json)) return std::nullopt;
  t.TGCode = code;
  t.Version = version.value_or(0);
  if (!json.empty()) {
    // With exceptions off, bad JSON comes back as a discarded value. An empty text skips the
    // parsing and gives a sheet without fields.
    auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    for (const auto& [k, v] : doc.items()) {
      // One value that is not a text, as in {"a":"x","b":3}, rejects the whole row.
      if (!v.is_string()) return std::nullopt;
      t.Fields.emplace(k, v.get<std::string>());
    }
  }
  return t;
}

std::optional<TASSheet> TASDB::LookupSheet(std::string_view code) const {
  if (!Available()) return std::nullopt;
  std::string norm = NormalizeTG(code);
  if (norm.empty()) return std::nullopt;
  if (auto t = queryTAS(norm)) return t;
  // A normalized "1KC123A" is retried as "1KC123". The size test keeps a single letter from
  // becoming an empty code.
  if (norm.size() > 1 && norm.back() >= 'A' && norm.back() <= 'Z') return queryTAS(norm.substr(0, norm.size() - 1));
  return std::nullopt;
}

void PublishTAS(TASDB reader) { tasSlot().store(reader.s_); }

TASDB TASReader() { return TASDB(tasSlot().load()); }

void OpenAndPublishReferences(const std::string& dir) {
  OpenAndPublish(dir);
  openOne<TASDB>(dir, "tas.db", "§92: tas.db failed to open; rich spec sheet disabled", PublishTAS);
  openOne<ECOCDB>(dir, "ecoc.db", "§89 Inc C: ecoc.db failed to open; enrichment disabled", PublishECOC);
  openOne<RarityDB>(dir, "rarity.db", "§93: rarity.db failed to open; rarity signals disabled", PublishRarity);
  openOne<RealWorldDB>(dir, "realworld.db", "§113: realworld.db failed to open; real-world consumption disabled",
                       PublishRealWorld);
}

// "data/main.db" gives "data"; a bare "main.db" gives "", which makes the reference paths relative
// to the working directory.
std::string ReferenceDir(const std::string& dbPath) { return std::filesystem::path(dbPath).parent_path().string(); }

}  // namespace movantra::tgdata
