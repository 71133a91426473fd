#pragma once
// The ZIP archive of a profile's own data, and the ZIP helpers the sale
// dossier shares: entries are added in order and produced lazily while the
// archive is written, so only one query result or one blob is in memory at
// a time.
//
//   auto zw = ZipWriter::Create(path);
//   writeJSON(*zw, "data.json", [&](gojson::Writer& j) -> Result<void> { ... });
//   writeFile(*zw, "README.txt", exportReadme(profileID));
//   if (auto r = zw->close(); !r) ...
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/gojson.hpp"
#include "db/db.hpp"

namespace movantra::db::assets {
class Store;
}

namespace movantra::features::privacy {

// Writes a ZIP file: every entry deflated and dated with the archive's time.
// The bytes of an entry are produced when the archive is written (close);
// a producer's error ends the archive with that error.
class ZipWriter {
 public:
  using Producer = std::function<Result<std::string>()>;
  // Creates the archive at path, which must not exist yet (created 0600);
  // every entry is dated at (local time).
  static Result<std::unique_ptr<ZipWriter>> Create(
      const std::string& path, std::chrono::system_clock::time_point at = std::chrono::system_clock::now());
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  Result<void> add(std::string_view name, Producer produce);
  // Dates every entry at in place of the time of Create (the time the
  // archive's contents name).
  void setTime(std::chrono::system_clock::time_point at);
  // Writes every entry and the central directory. A failure removes the file.
  Result<void> close();
  // Gives up: nothing is written, the file is removed.
  void discard();

  // Called by an entry's source when its producer fails.
  void failed(Error err);

 private:
  ZipWriter() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One value of a dumped row as the database gave it.
struct Cell {
  enum class Kind { Null, Int, Real, Text, Time };
  Kind kind = Kind::Null;
  int64_t i = 0;
  double d = 0;
  std::string text;  // Text: the text; Time: the original text (parsed again on writing)
  int64_t unixSeconds = 0;
  int32_t nanos = 0;
};

struct Dump {
  std::vector<std::string> columns;
  std::vector<std::vector<Cell>> rows;  // cells in column order
  bool absent = true;                   // no rows: null in JSON
};

// The rows of a query with their columns; a blob becomes its bytes as
// text, a text in a DATE, DATETIME or TIMESTAMP column that reads as a date
// becomes a time. A failing query is an error; a row that cannot be read is
// skipped.
Result<Dump> dumpQuery(db::Conn& db, std::string_view query, std::span<const db::Value> args);
// Adds every non-empty text the one-column query returns to keys.
Result<void> collectKeys(db::Conn& db, std::set<std::string>& keys, std::string_view query,
                         std::span<const db::Value> args);
// The path of an asset key under "files/": every ".." and backslash removed,
// no leading "/" and no empty or "." segment.
std::string safeAssetPath(std::string_view key);
// "?,?,?" for n ids.
std::string inClause(size_t n);

// A row as a JSON object with its keys in sorted order.
void writeRowJSON(gojson::Writer& j, const Dump& d, const std::vector<Cell>& row);
// The rows as a JSON array, or null when absent.
void writeDumpJSON(gojson::Writer& j, const Dump& d);
// The CSV text of columns and rows.
std::string csvText(const Dump& d);
// One CSV field in its default text form.
std::string csvCell(const Cell& c);

// The tables of the database data.json holds, each under its own name
// ("profiles" as the one "profile" row, without its password hash), and the
// ones it leaves out with the reason. A table in neither list is one the
// export has not been told about (the schema test fails on it).
inline constexpr std::string_view kExportedTables[] = {
    "achievements",
    "battery_readings",
    "car_insights",
    "car_listing_grants",
    "car_listings",
    "car_shares",
    "cars",
    "charge_sources",
    "document_cars",
    "documents",
    "entries",
    "event_log",
    "feedback_submissions",
    "named_locations",
    "profiles",
    "recurring_charges",
    "service_intervals",
    "settings",
    "trip_clients",
    "trip_points",
    "trips",
    "valuations",
    "value_impairments",
};
struct LeftOut {
  std::string_view table, reason;
};
inline constexpr LeftOut kTablesLeftOut[] = {
    {"accounts", "the sign-in account of the hosted service, which its profiles share"},
    {"account_settings", "the sign-in account's own settings"},
    {"app_secrets", "the installation's keys: secrets"},
    {"webauthn_credentials", "passkeys: sign-in secrets"},
    {"webauthn_users", "passkey handles: sign-in secrets"},
    {"sent_emails", "the installation's delivery log of all mail"},
    {"scan_jobs", "work in progress of the document reader"},
    {"upload_staging", "uploads not yet saved"},
    {"schema_migrations", "the database's own version record"},
    {"tg_typenschein_cache", "a cache of read type-approval documents"},
    {"car_assets", "the stored files, which go under files/"},
};

// An entry of JSON written by fill, indented with two spaces, keys in sorted
// order, ending with a line feed.
Result<void> writeJSON(ZipWriter& zw, std::string_view name, std::function<Result<void>(gojson::Writer&)> fill);
// An entry in CSV form from the dump the producer gives, after the UTF-8
// byte-order mark.
Result<void> writeCSV(ZipWriter& zw, std::string_view name, std::function<Result<Dump>()> dump);
Result<void> writeFile(ZipWriter& zw, std::string_view name, std::string bytes);

std::string exportReadme(std::string_view profileID);

struct ExportSources {
  std::shared_ptr<db::Pool> db;
  std::shared_ptr<db::assets::Store> blobs;
};

// Adds the whole data export of the profile to zw, in entry order:
// data.json, csv/cars.csv, csv/journal.csv, files/..., README.txt. The
// caller closes zw; a failing query then fails the archive.
Result<void> buildDataExportZip(const ExportSources& src, ZipWriter& zw, std::string profileID);

}  // namespace movantra::features::privacy
