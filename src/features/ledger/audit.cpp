/*
 * Appends rows to event_log and links the mutation rows into a hash chain: each one stores the
 * hash of the mutation before it and a SHA-256 over that hash and its own fields. verifyEventChain
 * walks the rows in insertion order and recomputes the same hashes, so writing and checking must
 * agree on every byte, including how time and empty fields are stored. The before and after texts
 * come from snapshots that turn a table row into JSON with sorted member names. A caller takes the
 * before snapshot ahead of its change and builds the event with Mutation once the change is made.
 */
#include "features/ledger/audit.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/gojson.hpp"
#include "core/ulid.hpp"
#include "features/ledger/rows.hpp"
#include "log/log.hpp"

namespace movantra::features::ledger {
namespace {

// Empty fields are stored as NULL. verifyEventChain reads NULL back as an empty string, so the
// hash comes out the same.
std::optional<std::string> nullIfEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

std::string toHex(const unsigned char* p, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // The high half of the byte comes first: 0xaf gives index 10, then 15, hence "af".
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

// Hashes a directly followed by b, with no separator, and returns lower-case hex. The context is
// freed before the result is tested, so a failed digest throws without leaking it.
std::string sha256Hex(std::string_view a, std::string_view b) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) throw std::bad_alloc();
  bool okay = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 && EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 &&
              EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 && EVP_DigestFinal_ex(ctx, md, &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!okay) throw std::runtime_error("sha256 failed");
  return toHex(md, len);
}

// The last mutation row in insertion order. Ids (ULIDs) written in the same
// millisecond by two processes need not sort in the order they were written;
// the rowid does.
constexpr std::string_view kLastHash =
    "SELECT row_hash FROM event_log WHERE kind = 'mutation' ORDER BY rowid DESC LIMIT 1";

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads "YYYY-MM-DD[( |T)HH:MM[:SS[.frac]]][Z|±hh:mm]" and writes it as an
// RFC 3339 date-time keeping the zone the text had ("Z" for none or a zero
// offset) and the fraction without trailing zeros. Empty when the text is not
// such a time, or names no valid date.
std::string rfc3339OfStored(std::string_view s) {
  // Gives -1 when the digits run past the end or are not all digits, so the range checks below
  // also catch missing parts.
  auto num = [&](size_t pos, size_t n) -> int {
    if (pos + n > s.size() || !all_digits(s.substr(pos, n))) return -1;
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (s[pos + i] - '0');
    return v;
  };
  int y = num(0, 4), mo = num(5, 2), d = num(8, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || s.size() < 10 || s[4] != '-' || s[7] != '-') return {};
  // February is listed with 29 days; the leap test then refuses the 29th in common years. 1900
  // divides by 100 but not by 400, so 1900-02-29 is refused, while 2000-02-29 passes.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return {};
  int hh = 0, mm = 0, ss = 0;
  std::string frac;
  size_t i = 10;
  if (i < s.size()) {
    if (s[i] != ' ' && s[i] != 'T') return {};
    // With i at 10, the hour starts at 11, the colon is at 13 and the minute starts at 14. Adding
    // 6 moves i to 16, where seconds or a zone may begin.
    hh = num(i + 1, 2);
    mm = num(i + 4, 2);
    if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || i + 3 >= s.size() || s[i + 3] != ':') return {};
    i += 6;
    if (i < s.size() && s[i] == ':') {
      ss = num(i + 1, 2);
      if (ss < 0 || ss > 59) return {};
      i += 3;
      if (i < s.size() && s[i] == '.') {
        size_t j = i + 1;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        // A point needs one to nine digits after it.
        if (j == i + 1 || j - i - 1 > 9) return {};
        frac = std::string(s.substr(i + 1, j - i - 1));
        i = j;
      }
    }
  }
  // A zone can only follow a time, since a bare date must end at position 10. An offset must be
  // exactly the last six characters, and "+00:00" stays "Z".
  std::string zone = "Z";
  if (i < s.size()) {
    if (s[i] == 'Z' && i + 1 == s.size()) {
      // UTC
    } else if ((s[i] == '+' || s[i] == '-') && i + 6 == s.size() && s[i + 3] == ':') {
      int oh = num(i + 1, 2), om = num(i + 4, 2);
      if (oh < 0 || oh > 23 || om < 0 || om > 59) return {};
      if (oh != 0 || om != 0) zone = std::string(s.substr(i));
    } else {
      return {};
    }
  }
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  // "2024-03-05 07:08:09.500+02:00" becomes "2024-03-05T07:08:09.5+02:00", and a bare "2024-03-05"
  // becomes "2024-03-05T00:00:00Z".
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}{}", y, mo, d, hh, mm, ss,
                     frac.empty() ? "" : "." + frac, zone);
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Expects the declared type in upper case, which snapshotValue provides, and matches the whole
// name only.
bool isTimeColumn(const std::string& decl) { return decl == "DATE" || decl == "DATETIME" || decl == "TIMESTAMP"; }

// SQLite's text form of a stored integer, and of a stored real.
bool looksInteger(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  return all_digits(s);
}
bool looksReal(std::string_view s) {
  if (s == "Inf" || s == "-Inf" || s == "NaN") return true;
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view intPart = s.substr(0, dot), rest = s.substr(dot + 1);
  size_t e = rest.find('e');
  // For "1.5e-07" the integer part is "1", the fraction "5" and the exponent "-07", whose sign is
  // dropped before its digits are checked.
  std::string_view fracPart = rest.substr(0, e), exp = e == std::string_view::npos ? "" : rest.substr(e + 1);
  if (!all_digits(intPart) || !all_digits(fracPart)) return false;
  if (e != std::string_view::npos) {
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.remove_prefix(1);
    if (!all_digits(exp)) return false;
  }
  return true;
}

// One column value of the current row as snapshot JSON. The storage class is
// told from the column's declared type: a column of text affinity holds text
// (or a blob, written the same way); in the numeric affinities SQLite stores
// anything that reads as a number as a number, which its text form shows.
std::string snapshotValue(const db::Rows& r, int col) {
  if (r.isNull(col)) return "null";
  std::string decl = upper(r.declaredTypeOrEmpty(col));
  std::string_view text = r.textAt(col);
  // INT is looked for first because SQLite gives it precedence over the text names when it picks
  // an affinity. A VARCHAR holding 123 is therefore written as the string "123", an INTEGER
  // holding it as the number 123.
  bool textAffinity = decl.find("INT") == std::string::npos &&
                      (decl.find("CHAR") != std::string::npos || decl.find("CLOB") != std::string::npos ||
                       decl.find("TEXT") != std::string::npos);
  std::string out;
  if (!textAffinity) {
    if (looksInteger(text)) return std::to_string(r.int64At(col));
    if (looksReal(text)) {
      gojson::appendFloat(out, r.doubleAt(col));
      return out;
    }
  }
  // Text that does not read as a time falls through and is quoted as it stands.
  if (isTimeColumn(decl)) {
    std::string t = rfc3339OfStored(text);
    if (!t.empty()) return gojson::quote(t);
  }
  return gojson::quote(text);
}

}  // namespace

std::string auditTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1.5 s splits into -1 and
  // -500000000, which becomes second -2 with fraction 500000000.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  auto day = floor<days>(sys_seconds{seconds{secs}});
  year_month_day ymd{day};
  hh_mm_ss hms{seconds{secs} - duration_cast<seconds>(day.time_since_epoch())};
  std::string fracText;
  // A quarter second is padded to ".250000000" and then cut to ".25". The trimming loop ends
  // because a nonzero fraction has a nonzero digit.
  if (frac) {
    fracText = fmt::format(".{:09d}", frac);
    while (fracText.back() == '0') fracText.pop_back();
  }
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count(), fracText);
}

// The fields go into a JSON array so that their boundaries count: "ab","c" and "a","bc" hash
// differently. Changing the order or the set of fields would make verifyEventChain reject the rows
// already stored.
std::string hashEvent(std::string_view prevHash, std::string_view at, const EventRow& row) {
  std::string json = gojson::stringArray(
      {std::string(at), row.Actor, row.CarID, row.Entity, row.EntityID, row.Verb, row.Before, row.After});
  return sha256Hex(prevHash, json);
}

namespace {

// The link to the previous mutation row and the insert, on a connection that
// holds the write transaction.
Result<void> insertEvent(db::Conn& tx, const EventRow& row) {
  // This one string is both hashed and stored; a second clock reading for the column would break
  // the check.
  std::string at = auditTime(std::chrono::system_clock::now());
  std::optional<std::string> prev, hash;
  // Rows of other kinds keep both hash columns NULL and take no part in the chain.
  if (row.Kind == "mutation") {
    auto last = tx.queryValue<std::optional<std::string>>(kLastHash);
    // No rows means this is the first mutation, which links to an empty hash; another error stops
    // the insert. Reading the last hash and inserting must share one write transaction, or two
    // writers could link to the same row.
    if (!last && !last.error().is(db::kNoRows)) return wrapErr(last.error(), "read previous hash");
    prev = last ? last->value_or("") : "";
    hash = hashEvent(*prev, at, row);
  }
  MOVANTRA_TRY(tx.exec(
      "INSERT INTO event_log (id, at, kind, actor_profile_id, car_id, entity, entity_id, verb, before, after, detail, "
      "prev_hash, row_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      newULID(), at, row.Kind, nullIfEmpty(row.Actor), nullIfEmpty(row.CarID), nullIfEmpty(row.Entity),
      nullIfEmpty(row.EntityID), row.Verb, nullIfEmpty(row.Before), nullIfEmpty(row.After), nullIfEmpty(row.Detail),
      prev, hash));
  return {};
}

}  // namespace

// Joins the caller's transaction and does not commit, so the event stands or falls with the change
// it records.
Result<void> writeEventIn(db::Tx& tx, const EventRow& row) { return insertEvent(tx, row); }

Result<void> writeEvent(db::Conn& db, const EventRow& row) {
  auto tx = MOVANTRA_TRY(rows::begin(db));
  if (auto r = insertEvent(tx, row); !r) return r;
  return tx.commit();
}

// For callers that carry on without their audit row: a failed write is logged and not returned.
void logEvent(db::Conn& writer, const EventRow& row) {
  if (auto r = writeEvent(writer, row); !r)
    log::Error("§38 event_log write", {{"error", r.error()}, {"verb", row.Verb}, {"entity", row.Entity}});
}

// Stops at the first row that does not fit and returns its id. An altered field shows at its own
// row, a row taken out of the middle at the one after it. An empty log passes.
Result<ChainCheck> verifyEventChain(db::Conn& db) {
  auto rows = MOVANTRA_TRY(
      db.query("SELECT id, at, actor_profile_id, car_id, entity, entity_id, verb, before, after, prev_hash, row_hash "
               "FROM event_log WHERE kind = 'mutation' ORDER BY rowid"));
  // Starts empty to match the previous hash stored with the first mutation.
  std::string expected;
  while (true) {
    auto more = MOVANTRA_TRY(rows.next());
    if (!more) break;
    auto col = [&](int i) { return rows.get<std::optional<std::string>>(i).value_or(""); };
    std::string id = col(0), at = col(1);
    EventRow r{.Kind = "mutation",
               .Actor = col(2),
               .CarID = col(3),
               .Entity = col(4),
               .EntityID = col(5),
               .Verb = col(6),
               .Before = col(7),
               .After = col(8)};
    std::string prev = col(9), hash = col(10);
    if (prev != expected || hashEvent(expected, at, r) != hash) return ChainCheck{false, id};
    expected = hash;
  }
  return ChainCheck{true, {}};
}

// Returns the first row of the query as a JSON object, or an empty string when the query fails or
// finds nothing. The map sorts the names, so column order in the table does not affect the text.
std::string snapshotRow(db::Conn& db, std::string_view sql, std::span<const db::Value> args) {
  auto rows = db.queryValues(sql, args);
  if (!rows) return {};
  auto more = rows->next();
  if (!more || !*more) return {};
  std::map<std::string, std::string> members;  // byte order of the names
  for (int c = 0; c < rows->columnCount(); ++c) members[rows->columnName(c)] = snapshotValue(*rows, c);
  gojson::Writer w;
  w.beginObject();
  for (const auto& [k, v] : members) w.key(k).rawValue(v);
  w.endObject();
  return w.take();
}

std::string entitySnapshot(db::Conn& db, std::string_view entity, std::string_view id) {
  static const std::map<std::string, std::string, std::less<>> tables = {
      {"car", "cars"},
      {"entry", "entries"},
      {"charge", "recurring_charges"},
      {"battery", "battery_readings"},
      {"interval", "service_intervals"},
      {"valuation", "valuations"},
      {"impairment", "value_impairments"},
  };
  auto it = tables.find(entity);
  // An unknown entity has no snapshot. The table name in the SQL comes only from the map above,
  // and the id is passed as a bound argument.
  if (it == tables.end()) return {};
  return snapshotRow(db, fmt::format("SELECT * FROM {} WHERE id = ?", it->second), id);
}

std::string actionCount(int64_t n) { return fmt::format("{{\"count\":{}}}", n); }

// Reads the after state from db at the time of the call, so call it once the change has been made
// on that connection. If the row is gone by then, After is empty and is stored as NULL.
EventRow Mutation(db::Conn& db, std::string actor, std::string carID, std::string_view entity, std::string entityID,
                  std::string verb, std::string before) {
  // Must run before entityID is moved from below.
  std::string after = entitySnapshot(db, entity, entityID);
  return {.Kind = "mutation",
          .Actor = std::move(actor),
          .CarID = std::move(carID),
          .Entity = std::string(entity),
          .EntityID = std::move(entityID),
          .Verb = std::move(verb),
          .Before = std::move(before),
          .After = std::move(after)};
}

}  // namespace movantra::features::ledger
