/*
 * Gathers registrations, stock per census date and production figures by vehicle generation and
 * writes them to a new SQLite file. A map loaded at the start turns normalised type-approval codes
 * into generation keys, and both registrations and census rows go through it. Registrations add up
 * in memory over several calls and reach the database only in Finish, while each stock or
 * production call commits its own transaction. Finish then writes the meta counters and closes the
 * connection, after which the Add methods refuse to run. ResolveProductionMap works apart from the
 * builder and prepares the generation map that AddProduction stores.
 */
#include "tgbuild/raritybuild.hpp"

#include <fmt/format.h>

#include "core/gojson.hpp"
#include "tgbuild/rows.hpp"
#include "tgbuild/tgwriter.hpp"
#include "tgdata/codes.hpp"
#include "tgdata/text.hpp"

namespace movantra::tgbuild {

namespace {

// The four map sizes are only reservations that save rehashing while rows stream in; larger inputs
// still work.
constexpr size_t kGenMapSize = 300'000;
constexpr size_t kRegMapSize = 40'000;
constexpr size_t kStockMapSize = 40'000;
constexpr size_t kCohortMapSize = 400'000;
// Unlike the sizes above, this is a real cap: once this many keys are held, further new codes are
// counted together.
constexpr size_t kUnmappedKeys = 64;

// The stock keys include the snapshot, so several census dates sit side by side for one
// generation. The primary keys are also what the INSERT OR REPLACE statements below match on when
// a row is written again.
constexpr const char* kRaritySchemaSQL =
    "CREATE TABLE gen_registrations (gen_key TEXT PRIMARY KEY, regs_total INTEGER, regs_new INTEGER,"
    " year_from INTEGER, year_to INTEGER);"
    "CREATE TABLE gen_stock (gen_key TEXT, snapshot TEXT, stock INTEGER, PRIMARY KEY (gen_key, snapshot));"
    "CREATE TABLE gen_stock_cohort (gen_key TEXT, snapshot TEXT, first_reg_year INTEGER, stock INTEGER,"
    " PRIMARY KEY (gen_key, snapshot, first_reg_year));"
    "CREATE TABLE census_snapshot (snapshot TEXT PRIMARY KEY, source TEXT, rows_total INTEGER, cars INTEGER,"
    " cars_mapped INTEGER, gens INTEGER, status_json TEXT, unmapped_json TEXT);"
    "CREATE TABLE wikidata_production (q_id TEXT PRIMARY KEY, label TEXT, produced INTEGER);"
    "CREATE TABLE gen_production_map (gen_key TEXT PRIMARY KEY, q_id TEXT);"
    "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);";

// gen is a view of a value in genMap_, so a key is valid only while that map keeps the entry.
struct CohortKey {
  std::string_view gen;
  int64_t year = 0;
  bool operator==(const CohortKey&) const = default;
};

// Mixes both fields so that the years of one generation spread out; two keys with the same hash
// are still told apart by operator==.
struct CohortKeyHash {
  size_t operator()(const CohortKey& k) const {
    return std::hash<std::string_view>{}(k.gen) * 31 + std::hash<int64_t>{}(k.year);
  }
};

// Reads the whole table into memory, because a lookup follows for each relevant input row. Codes
// are kept as stored while lookups use NormalizeTG output, so a code that tg_gen holds in another
// form is not found. For a repeated code the last row wins.
Result<std::unordered_map<std::string, std::string>> loadGenMap(const std::string& tgdataPath) {
  auto db = BulkDB::openReadOnly(tgdataPath);
  if (!db) return wrapErr(db.error(), "gen map");
  auto st = db->prepare("SELECT tg_code, gen_key FROM tg_gen");
  if (!st) return wrapErr(st.error(), "gen map");
  std::unordered_map<std::string, std::string> m;
  m.reserve(kGenMapSize);
  while (true) {
    auto row = db->next(*st);
    if (!row) return wrapErr(row.error(), "gen map");
    if (!*row) break;
    m.insert_or_assign(BulkDB::text(*st, 0), BulkDB::text(*st, 1));
  }
  if (auto c = db->close(); !c) return wrapErr(c.error(), "gen map");
  return m;
}

// Known codes keep counting after the cap is reached; only new ones are pooled. With 64 keys held,
// a new code creates "<other>" as the 65th key, and the next new code raises that to 2. Blank
// codes share the "<blank>" key, which takes one of the 64 places.
void addUnmapped(std::map<std::string, int64_t, std::less<>>& unmapped, std::string_view code) {
  if (code.empty()) code = "<blank>";
  if (auto it = unmapped.find(code); it != unmapped.end()) {
    ++it->second;
    return;
  }
  if (unmapped.size() >= kUnmappedKeys) code = "<other>";
  ++unmapped[std::string(code)];
}

}  // namespace

std::string countsJSON(const std::map<std::string, int64_t, std::less<>>& counts) {
  gojson::Writer w;
  w.beginObject();
  for (const auto& [k, n] : counts) w.key(k).integer(n);
  w.endObject();
  return w.take();
}

// The generation map is loaded before the output is created, so an unreadable tgdata.db fails
// without touching out.
Result<RarityBuilder> RarityBuilder::New(const std::string& tgdataPath, const std::string& out,
                                         std::unordered_set<std::string> usedCodes) {
  if (tgdataPath.empty()) return fail("rarity build: TGDataPath is required");
  auto genMap = MOVANTRA_TRY(loadGenMap(tgdataPath));
  auto db = MOVANTRA_TRY(BulkDB::create(out));
  if (auto r = db.exec(kRaritySchemaSQL); !r) {
    (void)db.close();
    return wrapErr(r.error(), "rarity schema");
  }
  if (auto r = db.exec("CREATE INDEX ix_gen_stock_key ON gen_stock(gen_key)"); !r) {
    (void)db.close();
    return wrapErr(r.error(), "rarity index");
  }
  RarityBuilder b;
  b.db_ = std::move(db);
  b.out_ = out;
  b.genMap_ = std::move(genMap);
  b.used_ = std::move(usedCodes);
  b.regs_.reserve(kRegMapSize);
  return b;
}

Result<void> RarityBuilder::checkOpen() const {
  if (!db_.isOpen()) return fail("rarity build: already finished");
  return ok();
}

// Adds to regs_ across calls and writes nothing to the database. Rows counted before a read error
// stay counted, so repeating a failed call would count them twice. Codes without a generation are
// dropped without a trace in the statistics.
Result<void> RarityBuilder::AddRegistrations(const std::string& path) {
  if (auto r = checkOpen(); !r) return r;
  auto r = forEachRow(path, [&](const RowGetter& row) -> Result<void> {
    auto gen = genMap_.find(tgdata::NormalizeTG(row("Typengenehmigungs-Nr")));
    if (gen == genMap_.end()) return ok();
    RegAgg& a = regs_[gen->second];
    ++a.total;
    // Whatever is not listed as a used-import code counts as new, a blank code included unless the
    // set holds it.
    if (!used_.contains(std::string(row("Gebrauchtcode")))) ++a.newN;
    // Zero means that no year is known yet, so a row without a usable year must not enter the
    // range. Years 2012, 2009 and a missing one give 2009 to 2012.
    if (int64_t y = yearOf(row("Erstinverkehrsetzung_Jahr")); y > 0) {
      if (a.yearFrom == 0 || a.yearFrom > y) a.yearFrom = y;
      if (a.yearTo < y) a.yearTo = y;
    }
    return ok();
  });
  if (!r) return wrapErr(r.error(), fmt::format("registrations {}", path));
  return ok();
}

// Reads the whole census file into memory first and writes afterwards, so a read error leaves the
// database as it was. The counters narrow step by step: FleetTotal takes each row, Cars the
// in-service passenger cars, Mapped those with a known generation.
RarityBuilder::StockResult RarityBuilder::AddStock(const std::string& snapshot, const std::string& source,
                                                   const std::string& path) {
  StockResult res;
  auto& s = res.stats;
  s.Snapshot = snapshot;
  if (auto r = checkOpen(); !r) {
    res.error = r.error();
    return res;
  }
  // The keys are views into genMap_, which is not changed after New, so they stay valid until the
  // rows are written.
  std::unordered_map<std::string_view, int64_t> stock;
  stock.reserve(kStockMapSize);
  std::unordered_map<CohortKey, int64_t, CohortKeyHash> cohorts;
  cohorts.reserve(kCohortMapSize);

  auto read = ForEachCensusRow(path, {"vehicle_kind_code", "first_reg_year", "reg_status_code"},
                               [&](const CensusRow& row) -> Result<void> {
                                 ++s.FleetTotal;
                                 if (row.Get("vehicle_kind_code") != "001") return ok();
                                 auto status = row.Get("reg_status_code");
                                 // Looks up by view first, so a string is built only for a status
                                 // not met before.
                                 if (auto it = s.Status.find(status); it != s.Status.end()) ++it->second;
                                 else s.Status.emplace(std::string(status), 1);
                                 if (status != "I") return ok();
                                 ++s.Cars;
                                 // Runs before the generation lookup, so cars with an unmapped
                                 // code are archived too.
                                 if (cold_) cold_->add(row);
                                 std::string code = tgdata::NormalizeTG(row.Get("type_approval"));
                                 auto gen = genMap_.find(code);
                                 if (gen == genMap_.end()) {
                                   addUnmapped(s.Unmapped, code);
                                   return ok();
                                 }
                                 ++s.Mapped;
                                 std::string_view key = gen->second;
                                 ++stock[key];
                                 // Rises together with stock[key], so the cohorts of a generation
                                 // add up to its stock.
                                 ++cohorts[CohortKey{key, yearOf(row.Get("first_reg_year"))}];
                                 return ok();
                               });
  if (!read) {
    res.error = wrap(read.error(), fmt::format("stock {}", path));
    return res;
  }
  s.Generations = static_cast<int64_t>(stock.size());
  s.CohortRows = static_cast<int64_t>(cohorts.size());

  // One transaction covers the stock, cohort and audit rows, so a snapshot is stored as a whole or
  // not at all.
  auto write = [&]() -> Result<void> {
    if (auto r = db_.exec("BEGIN"); !r) return r;
    auto insStock = MOVANTRA_TRY(
        db_.prepare("INSERT OR REPLACE INTO gen_stock (gen_key, snapshot, stock) VALUES (?,?,?)"));
    for (const auto& [key, n] : stock) {
      BulkDB::bindText(insStock, 1, key);
      BulkDB::bindText(insStock, 2, snapshot);
      sqlite3_bind_int64(insStock, 3, n);
      if (auto r = db_.step(insStock); !r) return r;
    }
    auto insCohort = MOVANTRA_TRY(db_.prepare(
        "INSERT OR REPLACE INTO gen_stock_cohort (gen_key, snapshot, first_reg_year, stock) VALUES (?,?,?,?)"));
    for (const auto& [key, n] : cohorts) {
      BulkDB::bindText(insCohort, 1, key.gen);
      BulkDB::bindText(insCohort, 2, snapshot);
      sqlite3_bind_int64(insCohort, 3, key.year);
      sqlite3_bind_int64(insCohort, 4, n);
      if (auto r = db_.step(insCohort); !r) return r;
    }
    auto insSnap = MOVANTRA_TRY(
        db_.prepare("INSERT OR REPLACE INTO census_snapshot (snapshot, source, rows_total, cars, cars_mapped, gens,"
                    " status_json, unmapped_json) VALUES (?,?,?,?,?,?,?,?)"));
    BulkDB::bindText(insSnap, 1, snapshot);
    BulkDB::bindText(insSnap, 2, source);
    sqlite3_bind_int64(insSnap, 3, s.FleetTotal);
    sqlite3_bind_int64(insSnap, 4, s.Cars);
    sqlite3_bind_int64(insSnap, 5, s.Mapped);
    sqlite3_bind_int64(insSnap, 6, s.Generations);
    BulkDB::bindText(insSnap, 7, countsJSON(s.Status));
    BulkDB::bindText(insSnap, 8, countsJSON(s.Unmapped));
    if (auto r = db_.step(insSnap); !r) return r;
    return db_.exec("COMMIT");
  };
  if (auto r = write(); !r) {
    // Ends the open transaction; SQLite does not nest BEGIN, so a later call on this connection
    // would fail without it.
    db_.rollback();
    res.error = r.error();
    return res;
  }
  // Flushed only after COMMIT, so a snapshot that the database refused is not flushed. If the
  // flush itself fails, the database rows stay committed but the snapshot is not counted.
  if (cold_) {
    if (auto r = cold_->flush(snapshot); !r) {
      res.error = wrap(r.error(), fmt::format("cold archive {}", snapshot));
      return res;
    }
  }
  ++st_.StockSnapshots;
  return res;
}

// Writes entities and the generation map in one transaction. The local counters reach st_ only
// after the commit, so a failed call leaves the statistics unchanged.
Result<void> RarityBuilder::AddProduction(const std::vector<WikidataProduction>& entries,
                                          const std::map<std::string, std::string>& genToQID) {
  if (auto r = checkOpen(); !r) return r;
  int64_t produced = 0, mapped = 0;
  auto write = [&]() -> Result<void> {
    if (auto r = db_.exec("BEGIN"); !r) return r;
    auto insProd = MOVANTRA_TRY(
        db_.prepare("INSERT OR REPLACE INTO wikidata_production (q_id, label, produced) VALUES (?,?,?)"));
    for (const auto& e : entries) {
      // The entity is the primary key, so an entry without one is left out and not counted.
      if (e.QID.empty()) continue;
      BulkDB::bindText(insProd, 1, e.QID);
      BulkDB::bindText(insProd, 2, e.Label);
      sqlite3_bind_int64(insProd, 3, e.Produced);
      if (auto r = db_.step(insProd); !r) return r;
      ++produced;
    }
    auto insMap = MOVANTRA_TRY(db_.prepare("INSERT OR REPLACE INTO gen_production_map (gen_key, q_id) VALUES (?,?)"));
    for (const auto& [gen, qid] : genToQID) {
      BulkDB::bindText(insMap, 1, gen);
      BulkDB::bindText(insMap, 2, qid);
      if (auto r = db_.step(insMap); !r) return r;
      ++mapped;
    }
    return db_.exec("COMMIT");
  };
  if (auto r = write(); !r) {
    db_.rollback();
    return r;
  }
  // Assigned, not added: a second call would replace these figures while the rows of the first
  // stay in the tables.
  st_.Production = produced;
  st_.ProductionMapped = mapped;
  return ok();
}

// The order matters: registrations are committed first, because the meta rows store their count.
// Both failure paths close the connection, so checkOpen refuses any further call.
Result<RarityStats> RarityBuilder::Finish(std::chrono::system_clock::time_point now) {
  MOVANTRA_TRY(checkOpen());
  auto writeRegs = [&]() -> Result<int64_t> {
    MOVANTRA_TRY(db_.exec("BEGIN"));
    auto ins = MOVANTRA_TRY(
        db_.prepare("INSERT OR REPLACE INTO gen_registrations (gen_key, regs_total, regs_new, year_from, year_to)"
                    " VALUES (?,?,?,?,?)"));
    int64_t n = 0;
    for (const auto& [key, a] : regs_) {
      BulkDB::bindText(ins, 1, key);
      sqlite3_bind_int64(ins, 2, a.total);
      sqlite3_bind_int64(ins, 3, a.newN);
      sqlite3_bind_int64(ins, 4, a.yearFrom);
      sqlite3_bind_int64(ins, 5, a.yearTo);
      MOVANTRA_TRY(db_.step(ins));
      ++n;
    }
    MOVANTRA_TRY(db_.exec("COMMIT"));
    return n;
  };
  // Kept as a result instead of passed straight up, because a failure has to roll back and close
  // before returning.
  auto regs = writeRegs();
  if (!regs) {
    db_.rollback();
    (void)db_.close();
    return std::unexpected(regs.error());
  }
  st_.Registrations = *regs;

  auto writeMeta = [&]() -> Result<void> {
    auto ins = MOVANTRA_TRY(db_.prepare("INSERT OR REPLACE INTO meta (k,v) VALUES (?,?)"));
    const std::pair<const char*, std::string> rows[] = {
        {"schema_version", "3"},
        {"generated_at", formatBuildTime(now)},
        {"registrations", std::to_string(st_.Registrations)},
        {"stock_snapshots", std::to_string(st_.StockSnapshots)},
        {"production", std::to_string(st_.Production)},
        {"production_mapped", std::to_string(st_.ProductionMapped)},
    };
    for (const auto& [k, v] : rows) {
      BulkDB::bindText(ins, 1, k);
      BulkDB::bindText(ins, 2, v);
      if (auto r = db_.step(ins); !r) return r;
    }
    return ok();
  };
  // No rollback is needed here: the meta rows are written outside a transaction, so each insert
  // commits by itself.
  if (auto r = writeMeta(); !r) {
    (void)db_.close();
    return std::unexpected(r.error());
  }
  MOVANTRA_TRY(db_.close());
  return st_;
}

Result<void> RarityBuilder::Close() { return db_.close(); }

// Runs one query per curated entry. The make is compared exactly as given, while models and
// patterns are both upper-cased, so only the model match ignores case. LIKE wildcards in a pattern
// keep their meaning.
Result<std::map<std::string, std::string>> ResolveProductionMap(const std::string& tgdataPath,
                                                                const std::vector<CuratedProduction>& curated) {
  auto db = MOVANTRA_TRY(BulkDB::openReadOnly(tgdataPath));
  std::map<std::string, std::string> out;
  for (const auto& entry : curated) {
    // Without patterns the condition would become "AND ()", which is not valid SQL.
    if (entry.ModelPatterns.empty()) continue;
    // Only the number of conditions is written into the text; the make and
    // every pattern are bound.
    std::string sql =
        "SELECT DISTINCT g.gen_key FROM tg_gen g JOIN tg_specs s ON s.tg_code = g.tg_code"
        " WHERE s.make = ? AND (";
    // Two patterns give "UPPER(s.model) LIKE ? OR UPPER(s.model) LIKE ?". The surrounding brackets
    // keep the make condition in force for both.
    for (size_t i = 0; i < entry.ModelPatterns.size(); ++i) sql += i ? " OR UPPER(s.model) LIKE ?" : "UPPER(s.model) LIKE ?";
    sql += ")";
    auto st = MOVANTRA_TRY(db.prepare(sql.c_str()));
    BulkDB::bindText(st, 1, entry.Make);
    // Parameter 1 is the make, so the patterns start at 2, in the order their placeholders were
    // written.
    int i = 2;
    for (const auto& p : entry.ModelPatterns) BulkDB::bindText(st, i++, tgdata::toUpper(p));
    while (true) {
      auto row = MOVANTRA_TRY(db.next(st));
      if (!row) break;
      if (sqlite3_column_type(st, 0) == SQLITE_NULL) continue;
      // try_emplace leaves an existing key alone, which is what lets the earlier entry win.
      out.try_emplace(BulkDB::text(st, 0), entry.QID);
    }
  }
  (void)db.close();
  return out;
}

}  // namespace movantra::tgbuild
