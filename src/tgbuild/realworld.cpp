// realworld.db: the on-board consumption file read once, grouped in memory,
// then written in one transaction.
#include "tgbuild/realworld.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "tgbuild/reffile.hpp"
#include "tgbuild/rows.hpp"
#include "tgbuild/tgwriter.hpp"
#include "tgdata/text.hpp"

namespace movantra::tgbuild {

namespace {

constexpr size_t kRWBuffer = 1 << 20;
// A record beyond this is not a vehicle row; it ends the read.
constexpr size_t kRWMaxRecord = 16u << 20;

// rw_vfn repeats the five key columns of rw_type and splits a group by its vfn value, and rw_class
// summarises by fuel and mode alone. The REAL columns may be null, which means that the group had
// no value for them.
constexpr const char* kRWSchema =
    "CREATE TABLE rw_type (name TEXT NOT NULL, ccm INTEGER NOT NULL, kw INTEGER NOT NULL, fuel TEXT NOT NULL,"
    " mode TEXT NOT NULL, n INTEGER NOT NULL, fc_off REAL, off_p25 REAL, off_p75 REAL, fc_real REAL,"
    " fc_p25 REAL, fc_p75 REAL, ratio REAL, ec_real REAL, eds REAL, makes TEXT,"
    " PRIMARY KEY (name, ccm, kw, fuel, mode));"
    "CREATE TABLE rw_vfn (name TEXT NOT NULL, ccm INTEGER NOT NULL, kw INTEGER NOT NULL, fuel TEXT NOT NULL,"
    " mode TEXT NOT NULL, vfn TEXT NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (name, ccm, kw, fuel, mode, vfn));"
    "CREATE TABLE rw_class (fuel TEXT NOT NULL, mode TEXT NOT NULL, n INTEGER NOT NULL, fc_off REAL,"
    " fc_real REAL, ratio REAL, PRIMARY KEY (fuel, mode));"
    "CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT);";

constexpr const char* kRWIndexes =
    "CREATE INDEX ix_rw_type_join ON rw_type(ccm, kw);"
    "CREATE INDEX ix_rw_vfn_vfn ON rw_vfn(vfn);";

// Only recorded in the meta table; the data itself is read from the local path given to
// BuildRealWorld.
constexpr std::string_view kRWSourceURL =
    "https://code.europa.eu/jrc-legent/legent-data/-/raw/main/OBFCM/light_duty_vehicles/"
    "obfcm_M1_2021_2023_concatenated_unique_vehicles.csv";
constexpr std::string_view kRWCitation =
    "European Commission, Joint Research Centre (2025): real-world fuel and energy consumption of passenger "
    "cars from on-board fuel-consumption monitoring data, reporting years 2021-2023";

// Checked once against the header, so a renamed column stops the build instead of skipping row
// after row. The columns for makes, vfn, RW_EC and RW_eds are not checked, because a row counts
// without them.
constexpr std::array<std::string_view, 7> kRWRequired = {"EEA_Cn", "EEA_Ec", "EEA_Ep", "EEA_Ft",
                                                         "EEA_Fm", "EEA_Fc", "RW_FC"};

struct RwFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct RwDigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A ","-separated file read in 1 MiB chunks, each chunk through the digest
// before any byte of it is parsed. Quoting is lenient: a quote inside an
// unquoted field is text, a quote in a quoted field that neither doubles
// nor ends the field is text, and the end of the file closes an open quote.
// "\r\n" reads as "\n"; blank lines are skipped.
class RwCSVReader {
 public:
  // Borrows the file and the digest; the caller owns both and must keep them alive as long as the
  // reader.
  RwCSVReader(std::FILE* f, EVP_MD_CTX* digest) : f_(f), digest_(digest), buf_(kRWBuffer) {}

  // The first chunk, with a leading byte-order mark skipped.
  Result<void> start() {
    // Has to run before the first next(), otherwise the mark would stick to the first column name
    // and that column would not be found. The mark is still part of the digest, because refill
    // hashes the chunk before pos_ moves.
    if (!refill()) return readFailure();
    if (len_ >= 3 && std::memcmp(buf_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    return ok();
  }

  // The next record's cells (views into storage reused by the next call);
  // false at the end of the file.
  Result<bool> next(std::vector<std::string_view>& cells) {
    // record_ holds the text of the cells end to end and ends_ the offset where each one stops.
    // The line "a,bc," gives record_ "abc" and ends_ 1, 3, 3, so the cells are "a", "bc" and an
    // empty one.
    record_.clear();
    ends_.clear();
    int c;
    while ((c = peek()) == '\n') get();
    if (c == kEnd) return false;
    if (c == kErr) return readFailure();
    while (true) {
      c = get();
      bool endRecord = false;
      // Each turn of the outer loop begins a new field, so a quote opens quoting only as the first
      // character of a field.
      if (c == '"') {
        while (true) {
          c = get();
          if (c == kErr) return readFailure();
          if (c == kEnd) {
            endRecord = true;
            break;
          }
          // The character after a quote decides what the quote means. Both "a""b" and "a"b" read
          // as a"b: in the first the doubled quote is taken as one, in the second the quote before
          // b falls through and is stored as text.
          if (c == '"') {
            int d = peek();
            if (d == kErr) return readFailure();
            if (d == '"') {
              get();
              record_ += '"';
              continue;
            }
            if (d == ',') {
              get();
              break;
            }
            if (d == '\n' || d == kEnd) {
              if (d == '\n') get();
              endRecord = true;
              break;
            }
          }
          record_ += static_cast<char>(c);
          // Without this limit an unclosed quote could pull the rest of the file into a single
          // record in memory.
          if (record_.size() > kRWMaxRecord) return fail("record longer than {} bytes", kRWMaxRecord);
        }
      } else {
        // c >= 0 stops the loop at the end of the file and at a read error, since both are
        // negative.
        while (c >= 0 && c != ',' && c != '\n') {
          record_ += static_cast<char>(c);
          if (record_.size() > kRWMaxRecord) return fail("record longer than {} bytes", kRWMaxRecord);
          c = get();
        }
        if (c == kErr) return readFailure();
        endRecord = c != ',';
      }
      ends_.push_back(record_.size());
      if (endRecord) break;
    }
    // The views are made only now, because record_ may move in memory while it is still growing.
    cells.clear();
    size_t from = 0;
    for (size_t end : ends_) {
      cells.push_back(std::string_view(record_).substr(from, end - from));
      from = end;
    }
    return true;
  }

  // Reads the rest of the file through the digest.
  Result<void> drain() {
    // The unread part of the buffer went through the digest when it was loaded, so it can be
    // dropped without being hashed again.
    pos_ = len_;
    while (!eof_)
      if (!refill()) return readFailure();
    return ok();
  }

 private:
  // Negative, so they cannot be mistaken for a byte, which is 0 to 255.
  static constexpr int kEnd = -1, kErr = -2, kNone = -3;

  // A chunk shorter than the buffer means the end of the file or an error, and ferror tells which.
  // A file of exactly 2 MiB gives two full chunks, so its end shows only when a third read returns
  // nothing.
  bool refill() {
    pos_ = len_ = 0;
    if (eof_) return true;
    len_ = std::fread(buf_.data(), 1, buf_.size(), f_);
    if (len_ > 0) EVP_DigestUpdate(digest_, buf_.data(), len_);
    if (len_ < buf_.size()) {
      if (std::ferror(f_)) {
        // Saved at once, before another library call can change errno.
        errno_ = errno;
        return false;
      }
      eof_ = true;
    }
    return true;
  }

  int raw() {
    if (pos_ == len_) {
      if (eof_) return kEnd;
      if (!refill()) return kErr;
      // Covers a file that ends exactly on a chunk boundary, where the last refill succeeds but
      // brings no bytes.
      if (len_ == 0) return kEnd;
    }
    // Through unsigned char, so bytes from 0x80 up stay positive and do not collide with the
    // negative markers.
    return static_cast<unsigned char>(buf_[pos_++]);
  }

  int get() {
    if (pending_ != kNone) return std::exchange(pending_, kNone);
    int c = raw();
    if (c != '\r') return c;
    // Read through raw(), which refills when needed, so a "\r\n" pair split between two chunks is
    // still folded into one "\n".
    int d = raw();
    if (d == '\n') return '\n';
    pending_ = d;
    return c;
  }

  int peek() {
    if (pending_ == kNone) pending_ = get();
    return pending_;
  }

  std::unexpected<Error> readFailure() const { return fail("{}", std::strerror(errno_ ? errno_ : EIO)); }

  std::FILE* f_;
  EVP_MD_CTX* digest_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  int errno_ = 0;
  int pending_ = kNone;
  std::string record_;
  std::vector<size_t> ends_;
};

int64_t rwRound(double x) { return static_cast<int64_t>(std::round(x)); }

// A linear search, meant for the short lists of one group. It stores the view and not a copy, so
// the text has to be interned first.
void rwCount(std::vector<MakeCount>& counts, std::string_view text) {
  for (auto& m : counts)
    if (m.Make == text) {
      ++m.N;
      return;
    }
  counts.push_back({text, 1});
}

// Stores null for a missing value, which keeps "no data" apart from a measured 0.
void rwBindReal(sqlite3_stmt* st, int i, std::optional<double> v) {
  if (v) sqlite3_bind_double(st, i, round3(*v));
  else sqlite3_bind_null(st, i);
}

}  // namespace

// Equal texts come back as the same stored text, so a name repeated over many rows is kept once.
// The views point into this object, which has to outlive everything that holds them.
std::string_view Interner::intern(std::string_view s) {
  auto it = texts_.find(s);
  if (it == texts_.end()) it = texts_.emplace(s).first;
  return *it;
}

// Compares in the column order of the rw_type primary key, so writeRealWorld inserts the rows in
// key order.
bool RealWorldKey::operator<(const RealWorldKey& o) const {
  if (Name != o.Name) return Name < o.Name;
  if (CCM != o.CCM) return CCM < o.CCM;
  if (KW != o.KW) return KW < o.KW;
  if (Fuel != o.Fuel) return Fuel < o.Fuel;
  return Mode < o.Mode;
}

// Folds the fields in one after another, so their order matters and swapping CCM and KW generally
// gives another hash. It has to cover the same fields as the equality of the key.
size_t RealWorldKeyHash::operator()(const RealWorldKey& k) const {
  std::hash<std::string_view> h;
  size_t v = h(k.Name);
  for (size_t x : {std::hash<int64_t>{}(k.CCM), std::hash<int64_t>{}(k.KW), h(k.Fuel), h(k.Mode)})
    v ^= x + 0x9e3779b97f4a7c15ULL + (v << 6) + (v >> 2);
  return v;
}

// Names that differ only in case or spacing become one group. A blank name gives an empty string,
// which BuildRealWorld skips.
std::string normName(std::string_view text) {
  std::string upper = tgdata::toUpper(tgdata::trimSpace(text));
  std::string out;
  for (std::string_view piece : tgdata::splitFields(upper)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

// The whole text has to be a number: "+5.2" gives 5.2, while "5,2", "+-5", "nan" and "1e999" give
// no value. Callers can thus tell a missing value from a real 0.
std::optional<double> parseFloat(std::string_view text) {
  text = tgdata::trimSpace(text);
  if (text.empty()) return std::nullopt;
  // One sign at most; from_chars itself takes only "-".
  std::string_view digits = text;
  if (digits[0] == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits[0] == '+' || digits[0] == '-') return std::nullopt;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Also removes the noise of the float storage: 5.7 held as float widens to about 5.6999998 and is
// rounded back to 5.7.
double round3(double x) { return std::round(x * 1000) / 1000; }

// Needs values sorted in ascending order and interpolates between the two nearest. For 4, 6, 8, 10
// and q = 0.25, p is 0.75, so the result is 0.75 * 6 + 0.25 * 4 = 5.5. An empty list has no
// quantile.
std::optional<double> quantile(const std::vector<float>& a, double q) {
  if (a.empty()) return std::nullopt;
  if (a.size() == 1) return double(a[0]);
  double p = q * double(a.size() - 1);
  auto lo = static_cast<size_t>(std::floor(p)), hi = static_cast<size_t>(std::ceil(p));
  if (lo == hi) return double(a[lo]);
  double f = p - double(lo);
  return f * double(a[hi]) + (1 - f) * double(a[lo]);
}

// Sorts the caller's vector in place, and the quartile calls in writeRealWorld depend on that.
std::optional<double> median(std::vector<float>& values) {
  std::sort(values.begin(), values.end());
  return quantile(values, 0.5);
}

// Writes groups, classes and meta rows in one transaction, then builds the indexes, and installs
// the file last. It changes its input: the lists in groups are sorted in place, and stats receives
// the counts of written rows.
Result<void> writeRealWorld(const std::string& out, RealWorldGroups& groups, RealWorldStats& stats, BuildTime now) {
  auto created = MOVANTRA_TRY(RefFileWriter::create(out));
  RefFileWriter& f = created;
  if (auto r = f.exec(kRWSchema); !r) return wrapErr(r.error(), "realworld schema");
  if (auto r = f.exec("BEGIN"); !r) return r;
  auto typeIns = MOVANTRA_TRY(f.prepare(
      "INSERT INTO rw_type (name,ccm,kw,fuel,mode,n,fc_off,off_p25,off_p75,fc_real,fc_p25,fc_p75,ratio,ec_real,"
      "eds,makes) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
  auto vfnIns = MOVANTRA_TRY(f.prepare("INSERT INTO rw_vfn (name,ccm,kw,fuel,mode,vfn,n) VALUES (?,?,?,?,?,?,?)"));

  // Sorts pointers to the map's entries, so the measured values are not copied and the output does
  // not depend on hash order. groups must not gain or lose entries while they are in use.
  std::vector<std::pair<const RealWorldKey, RealWorldAcc>*> ordered;
  ordered.reserve(groups.size());
  for (auto& g : groups) ordered.push_back(&g);
  std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->first < b->first; });

  using ClassKey = std::pair<std::string_view, std::string_view>;
  std::map<ClassKey, RealWorldAcc> classes;
  sqlite3_stmt* st = typeIns;
  auto bindKey = [](sqlite3_stmt* s, const RealWorldKey& k) {
    RefFileWriter::bindText(s, 1, k.Name);
    sqlite3_bind_int64(s, 2, k.CCM);
    sqlite3_bind_int64(s, 3, k.KW);
    RefFileWriter::bindText(s, 4, k.Fuel);
    RefFileWriter::bindText(s, 5, k.Mode);
  };
  for (auto* g : ordered) {
    const RealWorldKey& k = g->first;
    RealWorldAcc& acc = g->second;
    // A class collects the single values and not the group medians, so each vehicle weighs the
    // same. Three cars at 5 in one group and one car at 9 in another give a class median of 5, not
    // 7.
    auto& cls = classes[{k.Fuel, k.Mode}];
    cls.fc.insert(cls.fc.end(), acc.fc.begin(), acc.fc.end());
    cls.off.insert(cls.off.end(), acc.off.begin(), acc.off.end());
    cls.ratio.insert(cls.ratio.end(), acc.ratio.begin(), acc.ratio.end());

    // Has to come before the quantile calls below, because median is what sorts acc.fc and
    // acc.off.
    auto fcMed = median(acc.fc), offMed = median(acc.off), ratioMed = median(acc.ratio), ecMed = median(acc.ec),
         edsMed = median(acc.eds);
    // Most frequent first, with ties by name so that the order is fixed; the cut below then keeps
    // the 12 most common makes.
    std::sort(acc.makes.begin(), acc.makes.end(),
              [](const MakeCount& a, const MakeCount& b) { return a.N != b.N ? a.N > b.N : a.Make < b.Make; });
    std::string makes;
    for (size_t i = 0; i < acc.makes.size() && i < 12; ++i) {
      if (i) makes += ';';
      makes += acc.makes[i].Make;
    }
    bindKey(st, k);
    // fc, off and ratio grow together with each used row, so this count holds for all three. The
    // ec and eds lists can be shorter, and n says nothing about how many values they had.
    sqlite3_bind_int64(st, 6, static_cast<int64_t>(acc.fc.size()));
    rwBindReal(st, 7, offMed);
    rwBindReal(st, 8, quantile(acc.off, 0.25));
    rwBindReal(st, 9, quantile(acc.off, 0.75));
    rwBindReal(st, 10, fcMed);
    rwBindReal(st, 11, quantile(acc.fc, 0.25));
    rwBindReal(st, 12, quantile(acc.fc, 0.75));
    rwBindReal(st, 13, ratioMed);
    rwBindReal(st, 14, ecMed);
    rwBindReal(st, 15, edsMed);
    RefFileWriter::bindText(st, 16, makes);
    MOVANTRA_TRY(f.step(st));
    ++stats.Types;

    // By text, so that the rows of a group follow the primary key of rw_vfn.
    std::sort(acc.vfn.begin(), acc.vfn.end(), [](const MakeCount& a, const MakeCount& b) { return a.Make < b.Make; });
    for (const auto& v : acc.vfn) {
      bindKey(vfnIns, k);
      RefFileWriter::bindText(vfnIns, 6, v.Make);
      sqlite3_bind_int64(vfnIns, 7, v.N);
      MOVANTRA_TRY(f.step(vfnIns));
      ++stats.Families;
    }
  }

  auto classIns = MOVANTRA_TRY(
      f.prepare("INSERT INTO rw_class (fuel,mode,n,fc_off,fc_real,ratio) VALUES (?,?,?,?,?,?)"));
  for (auto& [ck, acc] : classes) {
    RefFileWriter::bindText(classIns, 1, ck.first);
    RefFileWriter::bindText(classIns, 2, ck.second);
    sqlite3_bind_int64(classIns, 3, static_cast<int64_t>(acc.fc.size()));
    rwBindReal(classIns, 4, median(acc.off));
    rwBindReal(classIns, 5, median(acc.fc));
    rwBindReal(classIns, 6, median(acc.ratio));
    MOVANTRA_TRY(f.step(classIns));
    ++stats.Classes;
  }

  // Written after the loops because "groups" takes stats.Types, which is complete only then.
  if (auto r = f.writeMeta({{"schema_version", "2"},
                            {"generated_at", formatBuildTime(now)},
                            {"source", std::string(kRWSourceURL)},
                            {"source_sha256", stats.SourceSHA256},
                            {"source_bytes", std::to_string(stats.SourceBytes)},
                            {"reporting_years", "2021-2023"},
                            {"licence", "CC BY 4.0"},
                            {"attribution", "Europäische Kommission, JRC / EEA – OBFCM (CC BY 4.0)"},
                            {"citation", std::string(kRWCitation)},
                            {"rows_read", std::to_string(stats.RowsRead)},
                            {"rows_used", std::to_string(stats.RowsUsed)},
                            {"rows_skipped", std::to_string(stats.RowsSkipped)},
                            {"groups", std::to_string(stats.Types)},
                            {"population_floor", "none (n is stored per group; the reader picks the floor)"}});
      !r)
    return r;
  if (auto r = f.exec("COMMIT"); !r) return r;
  // Built once over the finished tables; the file is put in place only
  // with them.
  if (auto r = f.exec(kRWIndexes); !r) return wrapErr(r.error(), "realworld index");
  return f.install();
}

// Streams the file once, filters and groups its rows in memory, then passes the groups to
// writeRealWorld. On a failure the result carries the error together with the statistics gathered
// so far.
RealWorldBuild BuildRealWorld(const std::string& src, const std::string& out, BuildTime now) {
  RealWorldBuild b;
  RealWorldStats& stats = b.stats;
  // Moves b out, so each use has to return at once; stats refers to the same object.
  auto failed = [&](Error e) {
    b.error = std::move(e);
    return std::move(b);
  };

  std::unique_ptr<std::FILE, RwFileCloser> file(std::fopen(src.c_str(), "rb"));
  if (!file) return failed(Error(fmt::format("open {}: {}", src, std::strerror(errno))));
  std::error_code sizeErr;
  auto size = std::filesystem::file_size(src, sizeErr);
  // An unknown size does not stop the build; it is recorded as 0.
  stats.SourceBytes = sizeErr ? 0 : static_cast<int64_t>(size);

  std::unique_ptr<EVP_MD_CTX, RwDigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return failed(Error("sha256: init"));
  RwCSVReader reader(file.get(), digest.get());
  if (auto r = reader.start(); !r) return failed(wrap(r.error(), "read OBFCM header"));

  std::vector<std::string_view> cells;
  auto head = reader.next(cells);
  if (!head) return failed(wrap(head.error(), "read OBFCM header"));
  if (!*head) return failed(Error("read OBFCM header: EOF"));
  HeaderMap header = headerMap(cells);
  for (std::string_view col : kRWRequired)
    if (!header.contains(col))
      return failed(Error(fmt::format("OBFCM: missing column \"{}\" (header has {} columns)", col, cells.size())));

  // The group keys and the make and vfn lists are views into texts, so it is declared first and
  // destroyed after groups.
  Interner texts;
  RealWorldGroups groups;
  // Each row read ends either here or in RowsUsed, so the two counts add up to RowsRead. A row is
  // skipped for the first reason that applies.
  auto skip = [&](std::string_view reason) {
    ++stats.RowsSkipped;
    ++stats.SkipReasons[std::string(reason)];
  };
  std::string scratch;
  while (true) {
    auto more = reader.next(cells);
    if (!more) return failed(wrap(more.error(), fmt::format("read OBFCM row {}", stats.RowsRead + 1)));
    if (!*more) break;
    ++stats.RowsRead;
    RowGetter row(header, cells);
    std::string name = normName(row("EEA_Cn"));
    if (name.empty()) {
      skip("no commercial name");
      continue;
    }
    auto ccm = parseFloat(row("EEA_Ec")), kw = parseFloat(row("EEA_Ep"));
    // Tested before rounding, so the key stays within 1 to 9999 ccm and 1 to 2000 kW. A 0 is
    // treated like a missing value.
    if (!ccm || !kw || *ccm < 1 || *ccm > 9999 || *kw < 1 || *kw > 2000) {
      skip("no displacement/power");
      continue;
    }
    auto real = parseFloat(row("RW_FC")), official = parseFloat(row("EEA_Fc"));
    if (!real || !official) {
      skip("no consumption pair");
      continue;
    }
    // Both figures must be above zero, because the ratio below divides by the official one: 6.3
    // real against 5.0 official gives 1.26.
    if (*real <= 0 || *official <= 0 || *real > 200 || *official > 200) {
      skip("implausible consumption");
      continue;
    }
    // The cells are overwritten by the next read, so the texts are interned. Rounding puts 1498.6
    // and 1499 ccm into the same group.
    RealWorldKey key{texts.intern(name), rwRound(*ccm), rwRound(*kw), texts.intern(tgdata::toUpper(row("EEA_Ft"))),
                     texts.intern(tgdata::toUpper(row("EEA_Fm")))};
    // Reached only after the checks above, so no group is created without at least one consumption
    // pair.
    RealWorldAcc& acc = groups[key];
    acc.fc.push_back(static_cast<float>(*real));
    acc.off.push_back(static_cast<float>(*official));
    acc.ratio.push_back(static_cast<float>(*real / *official));
    // These values are optional and do not decide whether the row is used. RW_eds may be 0, RW_EC
    // may not.
    if (auto ec = parseFloat(row("RW_EC")); ec && *ec > 0) acc.ec.push_back(static_cast<float>(*ec));
    if (auto eds = parseFloat(row("RW_eds")); eds && *eds >= 0 && *eds <= 100) acc.eds.push_back(static_cast<float>(*eds));
    if (auto make = row("EEA_Mh"); !make.empty()) rwCount(acc.makes, texts.intern(tgdata::toUpper(make)));
    if (auto vfn = row("EEA_VFN"); !vfn.empty()) rwCount(acc.vfn, texts.intern(vfn));
    ++stats.RowsUsed;
  }
  // Comes before the digest is closed, so that the hash covers the file to its last byte.
  if (auto r = reader.drain(); !r) return failed(r.error());

  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(digest.get(), md, &len);
  // Two hex digits per byte, so the 32 bytes of SHA-256 become 64 characters. This has to be
  // filled in before writeRealWorld, which stores it in the meta table.
  for (unsigned i = 0; i < len; ++i) stats.SourceSHA256 += fmt::format("{:02x}", md[i]);

  if (auto r = writeRealWorld(out, groups, stats, now); !r) return failed(r.error());
  return b;
}

}  // namespace movantra::tgbuild
