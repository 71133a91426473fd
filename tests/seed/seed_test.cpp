// The whole seed run on a real database file: what a fresh run writes, the
// skip, the forced run with its copy, the roll-back of a failed run, the
// demo reset, and the gallery's sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "db/db.hpp"
#include "db/open.hpp"
#include "embed/embed.hpp"
#include "image/image.hpp"
#include "log/log.hpp"
#include "seed/seed.hpp"
#include "seed_testing.hpp"
#include "support.hpp"

namespace movantra::seed {
namespace {

// Collects the log lines while alive.
class SeedLogLines {
 public:
  SeedLogLines() : previous_(log::defaultHandler()) {
    log::setDefault(log::makeHandler(log::Format::Text, log::Level::Info, [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    }));
  }
  ~SeedLogLines() { log::setDefault(previous_); }
  int count(std::string_view text) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  std::string containing(std::string_view text) {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return l;
    return "";
  }

 private:
  std::shared_ptr<log::Handler> previous_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class SeedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::pinZurich();
    path_ = dir_.file("movantra.db");
    auto opened = db::Open(path_);
    ASSERT_TRUE(opened) << opened.error().message;
    db_ = *opened;
  }
  void TearDown() override { (void)db_->close(); }

  SeedOptions frozen() { return SeedOptions{.clock = testing::frozenClock()}; }

  std::int64_t count(std::string_view sql) {
    auto n = db_->queryValue<std::int64_t>(sql);
    EXPECT_TRUE(n) << sql << ": " << (n ? "" : n.error().message);
    return n ? *n : -1;
  }
  std::string text(std::string_view sql) {
    auto v = db_->queryValue<std::string>(sql);
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().message);
    return v ? *v : "";
  }

  // Every stored row that a run makes, without ids and creation times.
  std::string contents() {
    return text(
        "SELECT group_concat(r, char(10)) FROM ("
        "SELECT 'car ' || id || ' ' || name || ' ' || current_km || ' ' || COALESCE(mfk_next_due, '') || ' ' || "
        "is_public || ' ' || COALESCE(nickname, '') AS r FROM cars "
        "UNION ALL SELECT 'charge ' || car_id || ' ' || category || ' ' || amount FROM recurring_charges "
        "UNION ALL SELECT 'entry ' || car_id || ' ' || date || ' ' || description || ' ' || category || ' ' || "
        "amount || ' ' || km || ' ' || COALESCE(quantity, '') || ' ' || COALESCE(unit, '') || ' ' || "
        "COALESCE(vendor, '') || ' ' || COALESCE(positions_json, '') || ' ' || COALESCE(service_items_json, '') || "
        "' ' || (source_id IS NULL) FROM entries "
        "UNION ALL SELECT 'doc ' || d.profile_id || ' ' || d.kind || ' ' || d.title || ' ' || d.sort_order || ' ' || "
        "dc.car_id || ' ' || length(a.data) FROM documents d JOIN document_cars dc ON dc.document_id = d.id "
        "JOIN car_assets a ON a.key = d.asset_key "
        "UNION ALL SELECT 'interval ' || id || ' ' || COALESCE(last_km, '') || ' ' || COALESCE(last_date, '') "
        "FROM service_intervals "
        "UNION ALL SELECT 'trip ' || id || ' ' || started_at FROM trips "
        "UNION ALL SELECT 'insight ' || car_id || ' ' || input_hash || ' ' || generated_at FROM car_insights "
        "UNION ALL SELECT 'setting ' || profile_id || ' ' || key || ' ' || value FROM settings "
        "ORDER BY 1)");
  }

  std::vector<std::string> ids(std::string_view sql) {
    std::vector<std::string> out;
    auto rows = db_->query(sql);
    EXPECT_TRUE(rows);
    while (rows && *rows->next()) out.push_back(rows->get<std::string>(0));
    return out;
  }

  movantra::testing::TempDir dir_;
  std::string path_;
  std::shared_ptr<db::Pool> db_;
};

TEST_F(SeedRun, FreshDatabaseThenSkip) {
  SeedLogLines logs;
  SeedTimings timings;
  auto opts = frozen();
  opts.timings = &timings;
  auto r = Seed(*db_, false, opts);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_GT(timings.writerHeld.count(), 0);
  EXPECT_GE(timings.total, timings.writerHeld);

  EXPECT_EQ(text("SELECT group_concat(id || '=' || name || '/' || is_default, ',') FROM "
                 "(SELECT * FROM profiles ORDER BY id)"),
            "collector=Sammlung/0,default=" + text("SELECT name FROM profiles WHERE id = 'default'") +
                "/1,pro=Geschäft/0");
  EXPECT_EQ(count("SELECT count(*) FROM cars"), 10);
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE kind = 'photo' AND sort_order = 0"), 10);
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE kind = 'photo' AND sort_order > 0"), 18);
  EXPECT_EQ(count("SELECT count(*) FROM car_assets WHERE content_type = 'image/jpeg'"), 10 * 2 + 18 * 3);
  // Every gallery photo has its three sizes under the document's own keys.
  EXPECT_EQ(count("SELECT count(*) FROM documents d WHERE sort_order > 0 "
                  "AND EXISTS (SELECT 1 FROM car_assets WHERE key = 'document/' || d.id || '-medium.jpg') "
                  "AND d.asset_key = 'document/' || d.id || '-full.jpg' "
                  "AND d.thumb_asset_key = 'document/' || d.id || '-thumb.jpg'"),
            18);
  EXPECT_EQ(text("SELECT group_concat(title || '#' || sort_order, ',') FROM (SELECT d.* FROM documents d "
                 "JOIN document_cars dc ON dc.document_id = d.id WHERE dc.car_id = 'q4etron' ORDER BY sort_order)"),
            "Fahrzeugbild#0,Fahrzeugbild – Front#1,Fahrzeugbild – Rad#2");
  EXPECT_EQ(text("SELECT group_concat(d.profile_id || '#' || sort_order, ',') FROM (SELECT d.* FROM documents d "
                 "JOIN document_cars dc ON dc.document_id = d.id WHERE dc.car_id = 'saab' ORDER BY sort_order) d"),
            "collector#0,collector#1,collector#2,collector#3");
  EXPECT_EQ(count("SELECT count(*) FROM document_cars dc JOIN documents d ON d.id = dc.document_id "
                  "WHERE dc.car_id IN ('r12', 'superb', 'i3') AND d.kind = 'photo'"),
            3);
  EXPECT_EQ(count("SELECT count(*) FROM documents d JOIN document_cars dc ON dc.document_id = d.id "
                  "WHERE dc.car_id IN ('merct1', '530d') AND d.profile_id <> 'default'"),
            0);
  // The history ran: the first and the last step left their rows.
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE id LIKE 'evt_sr-%'"), 45);
  EXPECT_EQ(count("SELECT count(*) FROM car_insights"), 4);
  EXPECT_EQ(logs.count("database seeded successfully"), 1);
  EXPECT_NE(logs.containing("database seeded successfully").find("cars=10"), std::string::npos);

  std::string before = contents();
  ASSERT_TRUE(Seed(*db_, false, frozen()));
  EXPECT_EQ(logs.count("database already seeded, skipping"), 1);
  EXPECT_EQ(contents(), before);
}

TEST_F(SeedRun, ForcedRunsRepeatTheContentsAndKeepACopy) {
  ASSERT_TRUE(db_->exec("INSERT INTO profiles (id, name, is_default) VALUES ('pro', 'Meine Firma', 0)"));
  {
    SeedLogLines logs;
    auto opts = frozen();
    opts.backupOf = path_;
    ASSERT_TRUE(Seed(*db_, true, opts));
    EXPECT_EQ(logs.count("force flag set, truncating tables"), 0) << "nothing to truncate";
    EXPECT_EQ(logs.count("pre-seed"), 0) << "nothing to copy";
  }
  std::string first = contents();
  auto firstIDs = ids("SELECT id FROM entries ORDER BY id");
  ASSERT_TRUE(db_->exec("INSERT INTO cars (id, name, make, model) VALUES ('own', 'Mein Auto', 'M', 'X')"));

  SeedLogLines logs;
  auto opts = frozen();
  opts.backupOf = path_;
  auto r = Seed(*db_, true, opts);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(logs.count("force flag set, truncating tables"), 1);
  EXPECT_EQ(contents(), first);
  EXPECT_NE(ids("SELECT id FROM entries ORDER BY id"), firstIDs) << "new ids on every run";
  EXPECT_EQ(count("SELECT count(*) FROM cars WHERE id = 'own'"), 0);
  EXPECT_EQ(text("SELECT name FROM profiles WHERE id = 'pro'"), "Meine Firma");

  // The copy taken before the wipe holds the car the run removed.
  std::string line = logs.containing("pre-seed");
  auto at = line.find(path_ + ".pre-seed-");
  ASSERT_NE(at, std::string::npos) << line;
  std::string copy = line.substr(at, line.find(".bak", at) + 4 - at);
  ASSERT_TRUE(std::filesystem::exists(copy)) << copy;
  auto saved = db::Open(copy);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ((*saved)->queryValue<std::int64_t>("SELECT count(*) FROM cars WHERE id = 'own'").value_or(-1), 1);
  (void)(*saved)->close();

  // Demo mode copies nothing.
  auto files = [&] {
    int n = 0;
    for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(path_).parent_path()))
      n += f.path().string().ends_with(".bak");
    return n;
  };
  int copies = files();
  ASSERT_TRUE(ResetDemo(*db_, [&] {
    auto o = frozen();
    o.backupOf = path_;
    return o;
  }()));
  EXPECT_EQ(files(), copies);
}

TEST_F(SeedRun, AFailureAtTheSeventhCarLeavesEverythingAsItWas) {
  ASSERT_TRUE(Seed(*db_, false, frozen()));
  std::string before = contents();
  auto entryIDs = ids("SELECT id FROM entries ORDER BY id");
  auto assetKeys = ids("SELECT key FROM car_assets ORDER BY key");
  ASSERT_EQ(demoFleet()[6].id, "q4etron");
  ASSERT_TRUE(db_->exec("CREATE TRIGGER refuse_seventh BEFORE INSERT ON cars WHEN NEW.id = 'q4etron' "
                        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));

  auto r = Seed(*db_, true, frozen());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "insert car Audi Q4 e-tron: refused by test");
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(ids("SELECT id FROM entries ORDER BY id"), entryIDs);
  EXPECT_EQ(ids("SELECT key FROM car_assets ORDER BY key"), assetKeys);
}

// A failure in a late history step takes back the earlier ones.
TEST_F(SeedRun, AFailingInvoiceStepLeavesNoHistory) {
  ASSERT_TRUE(db_->exec("CREATE TRIGGER refuse_invoice BEFORE INSERT ON documents WHEN NEW.kind = 'invoice' "
                        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
  auto r = Seed(*db_, false, frozen());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("insert invoice document ")) << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with(": refused by test")) << r.error().message;
  for (const char* table : {"cars", "entries", "service_intervals", "battery_readings", "valuations",
                            "value_impairments", "trips", "car_shares", "documents", "car_assets", "car_insights"})
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
  EXPECT_EQ(count("SELECT count(*) FROM charge_sources WHERE profile_id <> 'default'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key LIKE 'showcase_%'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM profiles"), 1);
}

TEST_F(SeedRun, DemoResetClearsTheDefaultProfile) {
  ASSERT_TRUE(Seed(*db_, false, frozen()));
  ASSERT_TRUE(db_->exec("UPDATE profiles SET password_hash = 'x' WHERE id = 'default'"));
  ASSERT_TRUE(db_->exec("INSERT INTO settings (profile_id, key, value) VALUES ('default', 'theme', 'dark'), "
                        "('pro', 'theme', 'light')"));
  ASSERT_TRUE(db_->exec("INSERT INTO webauthn_users (id, rpid, profile_id, handle) VALUES ('u1', 'localhost', 'default', x'01')"));
  ASSERT_TRUE(db_->exec("INSERT INTO webauthn_credentials (id, rpid, profile_id, credential_id, public_key, name) "
                        "VALUES ('c1', 'localhost', 'default', x'02', x'03', 'Schlüssel')"));

  auto r = ResetDemo(*db_, frozen());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(count("SELECT count(*) FROM profiles WHERE id = 'default' AND password_hash IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM webauthn_credentials"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM webauthn_users"), 0);
  EXPECT_EQ(text("SELECT group_concat(key, ',') FROM (SELECT key FROM settings WHERE profile_id = 'default' "
                 "ORDER BY key)"),
            "showcase_bio,showcase_enabled,showcase_show_badges,showcase_show_costs,showcase_slug,showcase_title,"
            "work_hours_end,work_hours_start");
  // The other demo profiles get the seed's settings back.
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE profile_id = 'pro' AND key = 'theme'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE profile_id = 'pro' AND key = 'trip_keep_track'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM cars"), 10);
}

TEST(SeedGallery, SizesCropsAndOrder) {
  struct Case {
    PixelSize source;
    PixelSize full, medium, thumb;
  };
  const Case cases[] = {
      {{1500, 1000}, {1500, 1000}, {1200, 800}, {400, 267}},
      {{1200, 621}, {1200, 621}, {1200, 621}, {400, 207}},
      {{1000, 1500}, {1000, 1500}, {800, 1200}, {267, 400}},
      {{900, 693}, {900, 693}, {900, 693}, {400, 308}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maxEdgeSize(c.source, 1600), c.full) << c.source.width;
    EXPECT_EQ(maxEdgeSize(c.source, 1200), c.medium) << c.source.width;
    EXPECT_EQ(maxEdgeSize(c.source, 400), c.thumb) << c.source.width;
  }
  EXPECT_EQ(fracRect({2000, 1333}, 0.05, 0.34, 0.5, 0.86), (PixelRect{100, 453, 900, 693}));
  EXPECT_EQ(fracRect({2000, 1333}, 0.44, 0.42, 0.75, 0.87), (PixelRect{880, 559, 620, 600}));
  EXPECT_EQ(fracRect({100, 100}, 0.5, 0.6, 0.2, 0.1), (PixelRect{20, 10, 30, 50}));

  auto names = galleryNames({"seed_assets/saab-g2.jpg", "seed_assets/saab-g10.jpg", "seed_assets/saab-full.jpg",
                             "seed_assets/saab-g1.jpg", "seed_assets/saab-gx/y.jpg", "seed_assets/saab2-g1.jpg"},
                            "saab");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"seed_assets/saab-g1.jpg", "seed_assets/saab-g10.jpg",
                                              "seed_assets/saab-g2.jpg"}));

  // The stored variants decode at those sizes.
  auto media = prepareMedia();
  ASSERT_TRUE(media) << media.error().message;
  ASSERT_EQ(media->gallery.size(), 18u);
  auto size = [](const std::string& jpeg) {
    auto s = image::headerSize(jpeg);
    return s ? PixelSize{s->width, s->height} : PixelSize{};
  };
  const auto& front = media->gallery[0];
  EXPECT_EQ(front.carID, "q4etron");
  EXPECT_EQ(size(front.full), (PixelSize{900, 693}));
  EXPECT_EQ(size(front.thumb), (PixelSize{400, 308}));
  EXPECT_EQ(size(media->gallery[1].full), (PixelSize{620, 600}));
  for (const auto& p : media->gallery) {
    if (p.carID != "e30" || p.sortOrder != 1) continue;
    EXPECT_EQ(size(p.full), (PixelSize{1200, 621}));
    EXPECT_EQ(size(p.medium), (PixelSize{1200, 621}));
    EXPECT_EQ(size(p.thumb), (PixelSize{400, 207}));
  }
  for (const auto& p : media->gallery) {
    if (p.carID != "saab" || p.sortOrder != 3) continue;
    EXPECT_EQ(size(p.full), (PixelSize{1500, 1000}));
    EXPECT_EQ(size(p.medium), (PixelSize{1200, 800}));
    EXPECT_EQ(size(p.thumb), (PixelSize{400, 267}));
  }
}

}  // namespace
}  // namespace movantra::seed
