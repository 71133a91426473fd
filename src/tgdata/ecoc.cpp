/*
 * Answers two questions from one reference database: which certificate belongs to an EU approval
 * number, and which hybrid kind a model name has. Open checks once which optional columns the file
 * has and keeps the result with the pool in a State that copies of a reader share. Both lookups
 * first bring their input into a normal form, then go from the narrowest match to a wider one.
 * PublishECOC puts a State into one atomic slot, and ECOCReader returns a reader on whatever State
 * is there at that moment.
 */
#include "tgdata/ecoc.hpp"

#include <atomic>
#include <vector>

#include "db/db.hpp"
#include "tgdata/reference.hpp"
#include "tgdata/text.hpp"

namespace movantra::tgdata {

struct ECOCDB::State {
  std::shared_ptr<db::Pool> pool;
  bool hasRange = false;
  bool hasHybrid = false;
};

namespace {

std::atomic<std::shared_ptr<const ECOCDB::State>>& ecocSlot() {
  static std::atomic<std::shared_ptr<const ECOCDB::State>> s;
  return s;
}

std::vector<std::string> splitBlanks(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// The consensus of the rows of one step: a verdict only when every
// recognised kind is the same; the power of the row with the most records.
HybridVerdict consensusOf(Result<db::Rows> rows) {
  if (!rows) return {};
  bool any = false, mixed = false;
  HybridKind kind = HybridKind::None;
  int64_t bestN = 0;
  double power = 0;
  while (true) {
    auto more = rows->next();
    if (!more) return {};
    if (!*more) break;
    std::string k;
    std::optional<double> kw;
    int64_t n = 0;
    if (!rows->scan(k, kw, n)) return {};
    HybridKind parsed = ParseHybridKind(k);
    // A row whose kind is not recognised counts neither for nor against the consensus, and its
    // power is ignored.
    if (parsed == HybridKind::None) continue;
    if (any && parsed != kind) mixed = true;
    if (!any) kind = parsed;
    any = true;
    // The power follows the largest count: rows with n 5 at 90 kW and n 8 at 110 kW give 110. On
    // equal counts the earlier row stays, and a NULL power in the winning row becomes 0.
    if (n > 0 && n > bestN) {
      bestN = n;
      power = kw.value_or(0);
    }
  }
  if (!any || mixed) return {};
  return {kind, true, power};
}

}  // namespace

std::string canonicalEUKey(std::string_view number, bool lastIsSequence) {
  std::string s = toLower(trimSpace(number));
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t star = s.find('*', start);
    parts.push_back(s.substr(start, star == std::string::npos ? std::string::npos : star - start));
    if (star == std::string::npos) break;
    start = star + 1;
  }
  if (parts.size() < 3) return "";
  std::string country = parts[0];
  std::string base = parts[1].substr(0, parts[1].find('-'));
  std::string seq = lastIsSequence ? parts.back() : parts[2];
  // Leading zeros go, so "0123" and "123" meet in one key. A sequence of zeros alone becomes empty
  // here, and the check below then refuses the number.
  size_t nz = seq.find_first_not_of('0');
  seq = nz == std::string::npos ? "" : seq.substr(nz);
  if (country.empty() || base.empty() || seq.empty()) return "";
  return country + "*" + base + "*" + seq;
}

std::string ecocNameKey(std::string_view s) {
  std::string out;
  const std::string upper = toUpper(s);
  for (auto piece : splitFields(upper)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

HybridKind ParseHybridKind(std::string_view s) {
  if (s == "mild") return HybridKind::Mild;
  if (s == "strong") return HybridKind::Strong;
  if (s == "plugin") return HybridKind::Plugin;
  if (s == "hybrid") return HybridKind::Hybrid;
  return HybridKind::None;
}

std::string dropLeadingTokenAny(std::string_view name, std::string_view make) {
  auto n = splitBlanks(name);
  auto k = splitBlanks(make);
  // At least one token has to remain, which also keeps n[i] within the list. Tokens are compared
  // whole: "A B C" with the make "A B" gives "C", while "AB C" with the make "A" stays as it is.
  if (k.empty() || k.size() >= n.size()) return std::string(name);
  for (size_t i = 0; i < k.size(); ++i)
    if (n[i] != k[i]) return std::string(name);
  std::string out;
  for (size_t i = k.size(); i < n.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += n[i];
  }
  return out;
}

Result<ECOCDB> ECOCDB::Open(const std::string& path) {
  auto pool = MOVANTRA_TRY(openReference(path));
  if (!pool) return ECOCDB();
  auto st = std::make_shared<State>();
  st->pool = pool;
  st->hasRange = hasColumn(*st->pool, "ecoc", "elec_range");
  st->hasHybrid = hasColumn(*st->pool, "ecoc", "hybrid_class");
  return ECOCDB(std::move(st));
}

bool ECOCDB::Available() const { return s_ && s_->pool; }

Result<void> ECOCDB::Close() {
  if (!Available()) return ok();
  return s_->pool->close();
}

std::optional<ECOCRecord> ECOCDB::LookupECOC(std::string_view euNumber, std::string_view vinPrefix) const {
  if (!Available()) return std::nullopt;
  // The third part is the approval's sequence, as in the stored eu_key; a
  // fourth part (the extension) does not change which certificate it is.
  std::string key = canonicalEUKey(euNumber, false);
  if (key.empty()) return std::nullopt;
  std::string sql = "SELECT eu_number,vin_prefix,euro_class,emcod,co2_wltp,cons_wltp,elec_cons,";
  // An empty constant takes the place of a missing column, so the select list keeps the twelve
  // values in the order in which scan reads them.
  sql += s_->hasRange ? "elec_range" : "''";
  sql += ",noise_stat,noise_drive,";
  sql += s_->hasHybrid ? "hybrid_class,elec_power_kw" : "'',''";
  sql += " FROM ecoc ";
  auto read = [](Result<db::Rows> row, bool matched) -> std::optional<ECOCRecord> {
    if (!row) return std::nullopt;
    ECOCRecord r;
    if (!row->scan(r.EUNumber, r.VINPrefix, r.EuroClass, r.Emcod, r.CO2WLTP, r.ConsWLTP, r.ElecCons, r.ElecRangeKm,
                   r.NoiseStationary, r.NoiseDriveby, r.HybridClass, r.ElecPowerKW))
      return std::nullopt;
    r.VINMatched = matched;
    return r;
  };
  std::string prefix(trimSpace(vinPrefix));
  // The variant's own row is tried first. Without a prefix or without such a row, one row of the
  // same approval answers instead, and VINMatched is false to tell the caller so.
  if (!prefix.empty())
    if (auto r = read(s_->pool->queryRow(sql + "WHERE eu_key = ? AND vin_prefix = ?", key, prefix), true)) return r;
  return read(s_->pool->queryRow(sql + "WHERE eu_key = ? LIMIT 1", key), false);
}

HybridVerdict ECOCDB::HybridForModel(std::string_view name, std::string_view make) const {
  if (!Available() || !s_->hasHybrid) return {};
  std::string n = ecocNameKey(name);
  if (n.empty()) return {};
  std::string k = ecocNameKey(make);
  std::string p = dropLeadingTokenAny(n, k);
  // Both sides are in normal form, so p equals n only when no make token was dropped; s is then
  // left empty and the same query does not run twice.
  std::string s = p == n ? "" : p;
  for (const std::string* exact : {&n, &s}) {
    if (exact->empty()) continue;
    auto v = consensusOf(s_->pool->query("SELECT kind, elec_kw, n FROM ecoc_hybrid WHERE name = ?", *exact));
    if (v.found) return v;
  }
  // The last step stays within the make and accepts a name that extends the other by whole words,
  // in either direction: "C D" meets a stored "C D E" and also a stored "C". The blank in the
  // pattern keeps "C1" from meeting "C10". It is also reached when the exact names gave mixed
  // kinds.
  if (p.empty() || k.empty()) return {};
  return consensusOf(s_->pool->query(
      "SELECT kind, elec_kw, n FROM ecoc_hybrid WHERE make = ? AND (name LIKE ? OR ? LIKE name || ' %')", k,
      p + " %", p));
}

// Readers handed out earlier hold their own reference, so their State lives on after a new one is
// stored.
void PublishECOC(ECOCDB reader) { ecocSlot().store(reader.s_); }

ECOCDB ECOCReader() { return ECOCDB(ecocSlot().load()); }

}  // namespace movantra::tgdata
