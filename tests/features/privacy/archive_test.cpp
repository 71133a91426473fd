// The full data export archive: entry order and form, the JSON dump and its
// CSV twins, the stored files and what stays out.
#include "features/privacy/archive.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <set>
#include <nlohmann/json.hpp>

#include "../ledger/fixture.hpp"
#include "db/assets.hpp"
#include "zip_reader.hpp"

namespace movantra::features::privacy {
namespace {

using ledger::testing::DB;
using ledger::testing::LogCapture;
using testing::readZip;

// Each test gets its own database, and the blob store writes through the same connection, so rows
// and stored files end up in one place.
struct Archive : ::testing::Test {
  DB db;
  std::shared_ptr<db::assets::BlobStore> blobs = std::make_shared<db::assets::BlobStore>(db.writer);

  std::vector<testing::ZipEntry> build(const std::string& profile) {
    const std::string path = db.dir.file("out.zip");
    // The writer refuses a path that already exists, so a file left by an earlier build in the
    // same test has to go first.
    std::remove(path.c_str());
    auto zw = ZipWriter::Create(path);
    EXPECT_TRUE(zw.has_value());
    auto r = buildDataExportZip({.db = db.writer, .blobs = blobs}, **zw, profile);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    // The archive is complete only after close, and an error met while writing entries can surface
    // here although the build call succeeded, so both results are checked.
    auto c = (*zw)->close();
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message);
    return readZip(path);
  }
  // Inserts only the row. The blob behind the key has to be stored separately, and leaving it out
  // is how a test gets a document with an unreadable file.
  void document(const std::string& id, const std::string& profile, const std::string& key,
                std::optional<std::string> thumb = std::nullopt) {
    db.must("INSERT INTO documents (id, profile_id, kind, title, asset_key, doc_date) VALUES (?, ?, 'invoice', 't', ?, "
            "'2024-03-01')",
            id, profile, key);
    if (thumb) db.must("UPDATE documents SET thumb_asset_key = ? WHERE id = ?", *thumb, id);
  }
};

// The local time a DOS date and time stand for.
std::chrono::system_clock::time_point dosLocalTime(uint16_t date, uint16_t time) {
  struct tm tm{};
  // A DOS date packs the years since 1980, the month from 1 and the day into 7, 4 and 5 bits.
  // 2024-03-01 is 44 << 9 | 3 << 5 | 1 = 22625; the year becomes 44 + 80 = 124, since tm counts
  // from 1900, and the month becomes 2, since tm counts months from 0.
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = ((date >> 5) & 0xF) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  // Seconds are stored halved to fit five bits, so an odd second cannot be represented.
  tm.tm_sec = (time & 0x1F) * 2;
  // A negative value lets mktime work out whether daylight saving applies; with zero, a summer
  // time would come back one hour off.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&tm));
}

std::vector<std::string> names(const std::vector<testing::ZipEntry>& es) {
  std::vector<std::string> n;
  for (const auto& e : es) n.push_back(e.name);
  return n;
}

// Settings of three sorts are planted: one to export, two of the profile's own that stay out, and
// one that belongs to another profile.
TEST_F(Archive, ProfileWithoutCarsHasNullCarsEmptyTablesAndOnlyItsOwnSettings) {
  db.setting("anna", "locale", "fr");
  db.setting("anna", "smtp_password", "hunter2");
  db.setting("anna", "routing_key", "k");
  db.setting("default", "smtp_host", "mail.example");
  const auto before = std::chrono::system_clock::now();
  auto es = build("anna");
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(names(es), (std::vector<std::string>{"data.json", "csv/cars.csv", "csv/journal.csv", "README.txt"}));
  for (const auto& e : es) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    // Dated with the export's time, as a valid DOS date (month and day from 1).
    const auto dated = dosLocalTime(e.dosDate, e.dosTime);
    // DOS times move in steps of two seconds, so an entry may be dated almost two seconds before
    // the export began. The start is also cut to whole seconds, because the stored time has no
    // fraction.
    EXPECT_GE(dated, std::chrono::floor<std::chrono::seconds>(before) - std::chrono::seconds(2)) << e.name;
    EXPECT_LE(dated, after) << e.name;
    // Unpacked, each entry is a regular file of mode 0644.
    EXPECT_EQ(e.madeBy, 3) << e.name;
    // The mode is held in the upper 16 bits of the external attributes, and 3 as the creating
    // system stands for Unix, which tells unpackers to read it there. 0100000 marks a regular
    // file.
    EXPECT_EQ(e.external >> 16, 0100644u) << e.name;
  }
  const std::string& text = es[0].data;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The line break and two spaces pin the key to the top level of the indented dump.
  EXPECT_NE(text.find("\n  \"battery_readings\": []"), std::string::npos) << text;
  auto j = nlohmann::json::parse(text);
  // A profile with no cars gets null for the cars but empty arrays for the tables that depend on
  // them, so a reader of the dump has to accept both forms.
  EXPECT_TRUE(j["cars"].is_null());
  for (const char* t : {"entries", "recurring_charges", "service_intervals", "battery_readings", "value_impairments",
                        "car_insights"})
    EXPECT_EQ(j[t], nlohmann::json::array()) << t;
  // The whole object is compared, so a setting that slips in under any other key fails as well,
  // not just the two secrets planted above.
  EXPECT_EQ(j["settings"], (nlohmann::json{{"locale", "fr"}}));
  EXPECT_EQ(j["profile_id"], "anna");
  EXPECT_EQ(j["export_format"], 1);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  // Keys in sorted order, as written.
  std::vector<std::string> keys;
  // The parsed object iterates in sorted order whatever the file looked like, so it supplies just
  // the expected order; the positions in the raw text are what prove it.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  size_t at = 0;
  for (const auto& k : keys) {
    size_t pos = text.find("\n  \"" + k + "\":");
    // Each key has to start after the one before. A missing key passes this comparison as the
    // largest position, but the keys come from the same text, so each is there to be found.
    EXPECT_GT(pos, at) << k;
    at = pos;
  }
  // The CSV files start with the UTF-8 byte-order mark.
  EXPECT_EQ(es[1].data.substr(0, 6), "\xEF\xBB\xBFid,");
  // One line break means the header line alone, with no car below it.
  EXPECT_EQ(std::count(es[1].data.begin(), es[1].data.end(), '\n'), 1);
  // With no entries the journal holds the byte-order mark and nothing else, not even a header.
  EXPECT_EQ(es[2].data, "\xEF\xBB\xBF");
  EXPECT_TRUE(es[3].data.starts_with("Movantra data export\n====================\n\nFormat:    1\n"));
  EXPECT_NE(es[3].data.find("Profile:   anna\n\n"), std::string::npos);
}

TEST_F(Archive, CarsEntriesDatesAmountsAndFiles) {
  db.car("c1", "anna");
  db.car("c2", "ben");
  // Editing rights on a shared car do not make it part of the export: the car and its entry e2
  // have to stay out.
  db.share("c2", "anna", "editor");
  // The amount is large enough to show the two number forms: plain digits in the JSON, an exponent
  // in the CSV.
  db.entry("e1", "c1", "2024-03-01", "fuel", 1500000, 1000);
  db.entry("e2", "c2", "2024-03-02", "fuel", 20, 1000);
  // Both keys are unsuitable as archive names, one with a parent step and one with a leading
  // slash, so they show that the cleaned path is used for the entry while the blob is still found
  // by its raw key.
  document("d1", "anna", "a/../b", std::string("/x"));
  // No blob is stored under this key, so the export has to log it once, skip the file and carry
  // on.
  document("d2", "anna", "missing/blob");
  document("d3", "ben", "ben/secret");
  db.must("INSERT INTO document_cars (document_id, car_id) VALUES ('d1', 'c1')");
  ASSERT_TRUE(blobs->Put("a/../b", "B", "text/plain"));
  ASSERT_TRUE(blobs->Put("/x", "X", "text/plain"));
  ASSERT_TRUE(blobs->Put("ben/secret", "S", "text/plain"));
  LogCapture logs;
  auto es = build("anna");
  // The thumbnail's file comes before the document's own, so the order is not that of the cleaned
  // names. The unreadable file leaves no entry behind.
  EXPECT_EQ(names(es), (std::vector<std::string>{"data.json", "csv/cars.csv", "csv/journal.csv", "files/x", "files/a/b",
                                                 "README.txt"}));
  EXPECT_EQ(testing::entry(es, "files/a/b")->data, "B");
  EXPECT_EQ(logs.count("export: asset unreadable, skipped"), 1u);

  const std::string& text = es[0].data;
  auto j = nlohmann::json::parse(text);
  ASSERT_EQ(j["cars"].size(), 1u);
  EXPECT_EQ(j["cars"][0]["id"], "c1");
  ASSERT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["entries"][0]["date"], "2024-03-01T00:00:00Z");
  EXPECT_NE(text.find("\"amount\": 1500000,"), std::string::npos);
  // With a car but no readings the table is null, whereas a profile without cars gets an empty
  // array for it.
  EXPECT_TRUE(j["battery_readings"].is_null());
  // The document with the missing file is still listed; only its content is left out.
  EXPECT_EQ(j["documents"].size(), 2u);
  EXPECT_EQ(text.find("ben/secret"), std::string::npos);

  const std::string& journal = es[2].data;
  EXPECT_NE(journal.find(",1.5e+06,"), std::string::npos) << journal;
  EXPECT_NE(journal.find("2024-03-01 00:00:00 +0000 UTC"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("e2"), std::string::npos);
  // Two line breaks are the header and the one owned car.
  EXPECT_EQ(std::count(es[1].data.begin(), es[1].data.end(), '\n'), 2);
}

// Every table of the migrated schema is exported or left out for a stated
// reason; a new table fails here until it is one or the other.
TEST_F(Archive, EveryTableIsExportedOrLeftOutWithItsReason) {
  // Names starting with sqlite_ belong to the database engine itself and are no part of the schema
  // under test.
  auto rows = db.writer->query("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  ASSERT_TRUE(rows.has_value());
  std::set<std::string> schema;
  while (true) {
    auto more = rows->next();
    // An error and the end of the rows are told apart: the first stops the test, while only a
    // successful "no more" leaves the loop.
    ASSERT_TRUE(more.has_value());
    if (!*more) break;
    std::string name;
    ASSERT_TRUE(rows->scan(name));
    schema.insert(name);
  }
  std::set<std::string> listed;
  // The insert reports false for a name already present, which catches a table listed twice as
  // well as one found in both lists.
  for (auto t : kExportedTables) EXPECT_TRUE(listed.insert(std::string(t)).second) << t;
  for (const auto& l : kTablesLeftOut) {
    EXPECT_TRUE(listed.insert(std::string(l.table)).second) << l.table << " both exported and left out";
    EXPECT_FALSE(l.reason.empty()) << l.table;
  }
  // The two loops together require equal sets. The second catches a listed name whose table has
  // been dropped or renamed.
  for (const auto& t : schema) EXPECT_TRUE(listed.contains(t)) << t << ": neither exported nor left out";
  for (const auto& t : listed) EXPECT_TRUE(schema.contains(t)) << t << ": no such table";
}

// The profile's further records: listings with their grants, badges, trips
// with their points, clients and places, document links, shares, the car's
// history and the profile row without its password hash.
TEST_F(Archive, TheFurtherRecordsOfTheProfileAndOnlyThem) {
  // Nearly every record below has a twin that belongs to the other profile, so a query without its
  // owner filter returns two rows and fails the size check.
  db.car("c1", "anna");
  db.car("c2", "ben");
  db.must("UPDATE profiles SET password_hash = 'secret-hash' WHERE id = 'anna'");
  db.must(
      "INSERT INTO valuations (id, car_id, date, value, source) VALUES ('v1', 'c1', '2024-01-01', 9000, 'x'), "
      "('v2', 'c2', '2024-01-01', 1, 'x')");
  db.must(
      "INSERT INTO car_listings (id, car_id, status, public_token) VALUES ('L1', 'c1', 'active', 't1'), "
      "('L2', 'c2', 'active', 't2')");
  db.must(
      "INSERT INTO car_listing_grants (id, listing_id, expires_at) VALUES ('g1', 'L1', '2030-01-01'), "
      "('g2', 'L2', '2030-01-01')");
  db.must(
      "INSERT INTO achievements (profile_id, achievement_id, subject_kind, subject_id) VALUES "
      "('anna', 'first', 'car', 'c1'), ('ben', 'first', 'car', 'c2')");
  db.must(
      "INSERT INTO trips (id, car_id, owner_profile_id, started_at) VALUES ('t1', 'c1', 'anna', '2024-01-01'), "
      "('t2', 'c2', 'ben', '2024-01-01')");
  // Points carry no owner or car of their own, so whose they are follows from the trip they name.
  db.must("INSERT INTO trip_points (trip_id, seq, lat, lng) VALUES ('t1', 1, 46.9, 7.4), ('t2', 1, 47.3, 8.5)");
  db.must("INSERT INTO trip_clients (id, owner_profile_id, name) VALUES ('k1', 'anna', 'Brügger'), ('k2', 'ben', 'B')");
  db.must(
      "INSERT INTO named_locations (id, owner_profile_id, name, lat, lng) VALUES ('n1', 'anna', 'Büro', 1, 2), "
      "('n2', 'ben', 'X', 1, 2)");
  // This share is part of the export because the car is anna's; the row names ben as the one it is
  // shared with, which is the value expected below.
  db.share("c1", "ben", "viewer");
  db.must(
      "INSERT INTO event_log (id, kind, car_id, verb) VALUES ('e1', 'mutation', 'c1', 'update'), "
      "('e2', 'mutation', 'c2', 'update')");
  // Neither document has a stored blob, so no files entry is written and the README is the fourth
  // entry, index 3.
  document("d1", "anna", "k1");
  document("d2", "ben", "k2");
  db.must("INSERT INTO document_cars (document_id, car_id) VALUES ('d1', 'c1'), ('d2', 'c2')");
  auto es = build("anna");
  const std::string& text = es[0].data;
  auto j = nlohmann::json::parse(text);
  struct Case {
    const char* key;
    const char* field;
    const char* value;
  } cases[] = {
      {"valuations", "id", "v1"},
      {"car_listings", "id", "L1"},
      {"car_listing_grants", "id", "g1"},
      {"achievements", "subject_id", "c1"},
      {"trips", "id", "t1"},
      {"trip_points", "trip_id", "t1"},
      {"trip_clients", "id", "k1"},
      {"named_locations", "id", "n1"},
      {"car_shares", "profile_id", "ben"},
      {"event_log", "id", "e1"},
      {"document_cars", "document_id", "d1"},
  };
  for (const auto& c : cases) {
    // The size is asserted before the first element is read; a missing row stops the test here
    // with the dumped value in the message.
    ASSERT_EQ(j[c.key].size(), 1u) << c.key << ": " << j[c.key].dump();
    EXPECT_EQ(j[c.key][0][c.field], c.value) << c.key;
  }
  EXPECT_EQ(j["profile"]["id"], "anna");
  EXPECT_FALSE(j["profile"].contains("password_hash"));
  EXPECT_EQ(text.find("secret-hash"), std::string::npos);
  EXPECT_NE(es[3].data.find("car_listing_grants"), std::string::npos) << "the README names the keys";
}

TEST_F(Archive, AFailingQueryFailsTheArchive) {
  db.car("c1", "anna");
  // Removing one exported table makes its query fail in the middle of an otherwise valid export.
  db.must("DROP TABLE car_insights");
  const std::string path = db.dir.file("broken.zip");
  auto zw = ZipWriter::Create(path);
  ASSERT_TRUE(zw.has_value());
  // The build itself still reports success. The failure comes out at close, which then also
  // removes the file, so a caller must not take the archive as done before close succeeds.
  ASSERT_TRUE(buildDataExportZip({.db = db.writer, .blobs = blobs}, **zw, "anna"));
  EXPECT_FALSE((*zw)->close().has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ArchiveFile, RefusesAnExistingFileOrLink) {
  movantra::testing::TempDir dir;
  const std::string target = dir.file("target");
  { std::ofstream(target) << "keep"; }
  EXPECT_FALSE(ZipWriter::Create(target).has_value());
  // The link is tried as well as the plain file, because opening it for writing would overwrite
  // the file it points to.
  const std::string link = dir.file("link.zip");
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(ZipWriter::Create(link).has_value());
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

// Parent steps are dropped, not resolved: "a/../b" becomes "a/b" rather than "b". Backslashes
// count as separators, empty and "." segments vanish, and a key made of nothing but ".." leaves an
// empty path.
TEST(SafeAssetPath, StaysUnderFiles) {
  struct Case {
    std::string key, want;
  } cases[] = {
      {"a/../b", "a/b"},         {"/x", "x"},         {"../../etc/passwd", "etc/passwd"}, {"....//x", "x"},
      {"a\\..\\b", "a/b"},       {"a//b/./c", "a/b/c"}, {"document/d1.jpg", "document/d1.jpg"}, {"..", ""},
      {".../x", "./x" == std::string() ? "" : "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safeAssetPath(c.key), c.want) << c.key;
    std::string got = safeAssetPath(c.key);
    EXPECT_EQ(got.find(".."), std::string::npos) << c.key;
    EXPECT_FALSE(got.starts_with("/")) << c.key;
    EXPECT_EQ(got.find('\\'), std::string::npos) << c.key;
  }
}

TEST(CSV, QuotesAndNumberForms) {
  // A comma, a quote, a line break or a leading space forces quotes, as does the text of a
  // backslash and a dot, while a trailing space does not. Inner quotes are doubled. The same
  // 1500000 is written with an exponent as a real and in digits as an integer, and an unset cell
  // is an empty field.
  struct Case {
    Cell cell;
    std::string want;
  } cases[] = {
      {{.kind = Cell::Kind::Text, .text = "plain"}, "plain"},
      {{.kind = Cell::Kind::Text, .text = "a,b"}, "\"a,b\""},
      {{.kind = Cell::Kind::Text, .text = "say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{.kind = Cell::Kind::Text, .text = "line\nbreak"}, "\"line\nbreak\""},
      {{.kind = Cell::Kind::Text, .text = " lead"}, "\" lead\""},
      {{.kind = Cell::Kind::Text, .text = "\\."}, "\"\\.\""},
      {{.kind = Cell::Kind::Text, .text = "trail "}, "trail "},
      {{.kind = Cell::Kind::Real, .d = 1500000}, "1.5e+06"},
      {{.kind = Cell::Kind::Real, .d = 0.00001}, "1e-05"},
      {{.kind = Cell::Kind::Real, .d = 12.5}, "12.5"},
      {{.kind = Cell::Kind::Int, .i = 1500000}, "1500000"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    Dump d{.columns = {"v"}, .rows = {{c.cell}}, .absent = false};
    EXPECT_EQ(csvText(d), "v\n" + c.want + "\n") << c.want;
  }
}

// A text that a spreadsheet would run as a formula is written as text;
// numbers, negative ones too, stay numbers.
TEST(CSV, FormulaTextsGetAnApostrophe) {
  // The apostrophe goes in before the quoting, so it lands inside the quotes when a field needs
  // them. A leading tab or carriage return counts as a trigger too, though only the carriage
  // return also forces quotes. The cell's kind decides: "-1" as text gets the apostrophe, -12 as
  // an integer does not.
  struct Case {
    Cell cell;
    std::string want;
  } cases[] = {
      {{.kind = Cell::Kind::Text, .text = "=1+1"}, "'=1+1"},
      {{.kind = Cell::Kind::Text, .text = "+1"}, "'+1"},
      {{.kind = Cell::Kind::Text, .text = "-1"}, "'-1"},
      {{.kind = Cell::Kind::Text, .text = "@SUM(A1)"}, "'@SUM(A1)"},
      {{.kind = Cell::Kind::Text, .text = "=HYPERLINK(\"http://x\",\"y\")"},
       "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {{.kind = Cell::Kind::Text, .text = "\t=1+1"}, "'\t=1+1"},
      {{.kind = Cell::Kind::Text, .text = "\r=1+1"}, "\"'\r=1+1\""},
      {{.kind = Cell::Kind::Text, .text = "Service"}, "Service"},
      {{.kind = Cell::Kind::Real, .d = -12.5}, "-12.5"},
      {{.kind = Cell::Kind::Int, .i = -12}, "-12"},
  };
  for (const auto& c : cases) {
    Dump d{.columns = {"v"}, .rows = {{c.cell}}, .absent = false};
    EXPECT_EQ(csvText(d), "v\n" + c.want + "\n") << c.want;
  }
}

}  // namespace
}  // namespace movantra::features::privacy
