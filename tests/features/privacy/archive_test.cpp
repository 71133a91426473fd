// The full data export archive: entry order and form, the JSON dump and its
// CSV twins, the stored files and what stays out.
#include "features/privacy/archive.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../ledger/fixture.hpp"
#include "db/assets.hpp"
#include "zip_reader.hpp"

namespace movantra::features::privacy {
namespace {

using ledger::testing::DB;
using ledger::testing::LogCapture;
using testing::readZip;

struct Archive : ::testing::Test {
  DB db;
  std::shared_ptr<db::assets::BlobStore> blobs = std::make_shared<db::assets::BlobStore>(db.writer);

  std::vector<testing::ZipEntry> build(const std::string& profile) {
    const std::string path = db.dir.file("out.zip");
    std::remove(path.c_str());
    auto zw = ZipWriter::Create(path);
    EXPECT_TRUE(zw.has_value());
    auto r = buildDataExportZip({.db = db.writer, .blobs = blobs}, **zw, profile);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    auto c = (*zw)->close();
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message);
    return readZip(path);
  }
  void document(const std::string& id, const std::string& profile, const std::string& key,
                std::optional<std::string> thumb = std::nullopt) {
    db.must("INSERT INTO documents (id, profile_id, kind, title, asset_key, doc_date) VALUES (?, ?, 'invoice', 't', ?, "
            "'2024-03-01')",
            id, profile, key);
    if (thumb) db.must("UPDATE documents SET thumb_asset_key = ? WHERE id = ?", *thumb, id);
  }
};

std::vector<std::string> names(const std::vector<testing::ZipEntry>& es) {
  std::vector<std::string> n;
  for (const auto& e : es) n.push_back(e.name);
  return n;
}

TEST_F(Archive, ProfileWithoutCarsHasNullCarsEmptyTablesAndOnlyItsOwnSettings) {
  db.setting("anna", "locale", "fr");
  db.setting("anna", "smtp_password", "hunter2");
  db.setting("anna", "routing_key", "k");
  db.setting("default", "smtp_host", "mail.example");
  auto es = build("anna");
  EXPECT_EQ(names(es), (std::vector<std::string>{"data.json", "csv/cars.csv", "csv/journal.csv", "README.txt"}));
  for (const auto& e : es) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(e.dosTime, 0) << e.name;
    EXPECT_EQ(e.dosDate, 0) << e.name;
    // Unpacked, each entry is a regular file of mode 0644.
    EXPECT_EQ(e.madeBy, 3) << e.name;
    EXPECT_EQ(e.external >> 16, 0100644u) << e.name;
  }
  const std::string& text = es[0].data;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\n  \"battery_readings\": []"), std::string::npos) << text;
  auto j = nlohmann::json::parse(text);
  EXPECT_TRUE(j["cars"].is_null());
  for (const char* t : {"entries", "recurring_charges", "service_intervals", "battery_readings", "value_impairments",
                        "car_insights"})
    EXPECT_EQ(j[t], nlohmann::json::array()) << t;
  EXPECT_EQ(j["settings"], (nlohmann::json{{"locale", "fr"}}));
  EXPECT_EQ(j["profile_id"], "anna");
  EXPECT_EQ(j["export_format"], 1);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  // Keys in sorted order, as written.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  size_t at = 0;
  for (const auto& k : keys) {
    size_t pos = text.find("\n  \"" + k + "\":");
    EXPECT_GT(pos, at) << k;
    at = pos;
  }
  EXPECT_EQ(es[1].data.substr(0, 3), "id,");
  EXPECT_EQ(std::count(es[1].data.begin(), es[1].data.end(), '\n'), 1);
  EXPECT_EQ(es[2].data, "");
  EXPECT_TRUE(es[3].data.starts_with("Movantra data export\n====================\n\nFormat:    1\n"));
  EXPECT_NE(es[3].data.find("Profile:   anna\n\n"), std::string::npos);
}

TEST_F(Archive, CarsEntriesDatesAmountsAndFiles) {
  db.car("c1", "anna");
  db.car("c2", "ben");
  db.share("c2", "anna", "editor");
  db.entry("e1", "c1", "2024-03-01", "fuel", 1500000, 1000);
  db.entry("e2", "c2", "2024-03-02", "fuel", 20, 1000);
  document("d1", "anna", "a/../b", std::string("/x"));
  document("d2", "anna", "missing/blob");
  document("d3", "ben", "ben/secret");
  db.must("INSERT INTO document_cars (document_id, car_id) VALUES ('d1', 'c1')");
  ASSERT_TRUE(blobs->Put("a/../b", "B", "text/plain"));
  ASSERT_TRUE(blobs->Put("/x", "X", "text/plain"));
  ASSERT_TRUE(blobs->Put("ben/secret", "S", "text/plain"));
  LogCapture logs;
  auto es = build("anna");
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
  EXPECT_TRUE(j["battery_readings"].is_null());
  EXPECT_EQ(j["documents"].size(), 2u);
  EXPECT_EQ(text.find("ben/secret"), std::string::npos);

  const std::string& journal = es[2].data;
  EXPECT_NE(journal.find(",1.5e+06,"), std::string::npos) << journal;
  EXPECT_NE(journal.find("2024-03-01 00:00:00 +0000 UTC"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("e2"), std::string::npos);
  EXPECT_EQ(std::count(es[1].data.begin(), es[1].data.end(), '\n'), 2);
}

TEST_F(Archive, AFailingQueryFailsTheArchive) {
  db.car("c1", "anna");
  db.must("DROP TABLE car_insights");
  const std::string path = db.dir.file("broken.zip");
  auto zw = ZipWriter::Create(path);
  ASSERT_TRUE(zw.has_value());
  ASSERT_TRUE(buildDataExportZip({.db = db.writer, .blobs = blobs}, **zw, "anna"));
  EXPECT_FALSE((*zw)->close().has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ArchiveFile, RefusesAnExistingFileOrLink) {
  movantra::testing::TempDir dir;
  const std::string target = dir.file("target");
  { std::ofstream(target) << "keep"; }
  EXPECT_FALSE(ZipWriter::Create(target).has_value());
  const std::string link = dir.file("link.zip");
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(ZipWriter::Create(link).has_value());
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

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
