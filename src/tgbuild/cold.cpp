/*
 * Counts census rows per combination of attributes in a hash map, then writes one database row per
 * combination and census date. Open creates the file and its tables, add fills the map, flush
 * empties it into census_cold under one date, and Finish builds the indexes, records the meta rows
 * and closes. Vehicle kind and status are not checked here, so the caller must pass only rows
 * within the scope that Finish records.
 */
#include "tgbuild/cold.hpp"

#include <fmt/format.h>

#include "tgbuild/rows.hpp"
#include "tgdata/codes.hpp"

namespace movantra::tgbuild {

namespace {

constexpr size_t kColdCells = 1u << 20;

// census_cold has no unique key, so flushing the same date twice adds further rows instead of
// raising n. Queries have to sum n.
constexpr const char* kColdSchema =
    "CREATE TABLE census_cold ("
    " snapshot TEXT NOT NULL, tg_code TEXT NOT NULL, first_reg_year INTEGER, canton TEXT, fuel_code TEXT,"
    " emission_code TEXT, efficiency_class TEXT, body_code TEXT, used_code TEXT, n INTEGER NOT NULL);"
    "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);";

// Created in Finish, after all inserts, so that the inserts need not maintain them.
constexpr const char* kColdIndexes =
    "CREATE INDEX ix_cold_tg ON census_cold(tg_code, snapshot);"
    "CREATE INDEX ix_cold_snapshot ON census_cold(snapshot);";

// Mixing in the running hash makes field order count. With a plain XOR, two equal fields, such as
// two empty ones, would cancel out.
void hashMix(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }

}  // namespace

size_t ColdKeyHash::operator()(const ColdKey& k) const {
  std::hash<std::string> hs;
  size_t h = std::hash<int64_t>{}(k.year);
  // Covers the same fields as ColdKey's equality; a field added to the key should be added here
  // too, or cells differing only in it will collide.
  for (const auto* s : {&k.canton, &k.fuel, &k.emission, &k.eff, &k.body, &k.used, &k.tg}) hashMix(h, hs(*s));
  return h;
}

Result<ColdCensus> ColdCensus::Open(const std::string& path) {
  auto db = MOVANTRA_TRY(BulkDB::create(path));
  if (auto r = db.exec(kColdSchema); !r) {
    (void)db.close();
    return wrapErr(r.error(), "cold census schema");
  }
  ColdCensus c;
  c.db_ = std::move(db);
  c.path_ = path;
  c.agg_.reserve(kColdCells);
  return c;
}

void ColdCensus::add(const CensusRow& row) {
  if (!db_.isOpen()) return;
  ColdKey k;
  k.tg = tgdata::NormalizeTG(row.Get("type_approval"));
  k.year = yearOf(row.Get("first_reg_year"));
  k.canton = row.Get("canton");
  k.fuel = row.Get("fuel_code");
  k.emission = row.Get("emission_code");
  k.eff = row.Get("efficiency_class");
  k.body = row.Get("body_code");
  k.used = row.Get("used_code");
  // A new cell starts at 0, so three rows with equal attributes leave one cell with n = 3. Blank
  // attributes form cells of their own.
  ++agg_[std::move(k)];
}

Result<void> ColdCensus::flush(const std::string& snapshot) {
  // Tested before the open check, so flushing nothing succeeds even on a closed file, while held
  // cells on a closed file are an error.
  if (agg_.empty()) return ok();
  if (!db_.isOpen()) return fail("cold census: closed");
  if (auto r = db_.exec("BEGIN"); !r) return r;
  auto ins = db_.prepare(
      "INSERT INTO census_cold (snapshot, tg_code, first_reg_year, canton, fuel_code, emission_code,"
      " efficiency_class, body_code, used_code, n) VALUES (?,?,?,?,?,?,?,?,?,?)");
  if (!ins) {
    db_.rollback();
    return std::unexpected(ins.error());
  }
  int64_t written = 0;
  for (const auto& [k, n] : agg_) {
    // All ten parameters are bound afresh for each cell, so nothing carries over from the previous
    // one.
    auto* st = *ins;
    BulkDB::bindText(st, 1, snapshot);
    BulkDB::bindText(st, 2, k.tg);
    sqlite3_bind_int64(st, 3, k.year);
    BulkDB::bindText(st, 4, k.canton);
    BulkDB::bindText(st, 5, k.fuel);
    BulkDB::bindText(st, 6, k.emission);
    BulkDB::bindText(st, 7, k.eff);
    BulkDB::bindText(st, 8, k.body);
    BulkDB::bindText(st, 9, k.used);
    sqlite3_bind_int64(st, 10, n);
    if (auto r = db_.step(st); !r) {
      db_.rollback();
      return r;
    }
    ++written;
  }
  if (auto r = db_.exec("COMMIT"); !r) {
    db_.rollback();
    return r;
  }
  // Counted only after the commit, so Cells and the "cells" meta row leave out a failed flush.
  rows_ += written;
  size_t size = agg_.size();
  agg_ = {};
  // The next census is given room for as many cells as this one had, which saves rehashing while
  // it is counted.
  agg_.reserve(size);
  return ok();
}

Result<void> ColdCensus::Finish(const std::vector<std::string>& snapshots) {
  // A second Finish, or one after Close, returns here without touching the file.
  if (!db_.isOpen()) return ok();
  if (auto r = db_.exec(kColdIndexes); !r) {
    (void)db_.close();
    return wrapErr(r.error(), "cold census index");
  }
  auto ins = db_.prepare("INSERT OR REPLACE INTO meta (k,v) VALUES (?,?)");
  if (!ins) {
    (void)db_.close();
    return std::unexpected(ins.error());
  }
  const std::pair<const char*, std::string> meta[] = {
      {"schema_version", "1"},
      {"grain", "tg_code × snapshot × first_reg_year × canton × fuel × emission × efficiency × body × used"},
      {"scope", "Fahrzeugart_Code=001 (Personenwagen), status=I"},
      {"snapshots", fmt::format("{}", fmt::join(snapshots, ","))},
      {"cells", std::to_string(rows_)},
  };
  for (const auto& [k, v] : meta) {
    BulkDB::bindText(*ins, 1, k);
    BulkDB::bindText(*ins, 2, v);
    if (auto r = db_.step(*ins); !r) {
      (void)db_.close();
      return r;
    }
  }
  agg_ = {};
  return db_.close();
}

Result<void> ColdCensus::Close() { return db_.close(); }

}  // namespace movantra::tgbuild
