// The export jobs: start, build, the one download by the owner, the expired
// page, a failed build, demo mode and the sweep.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../ledger/fixture.hpp"
#include "db/assets.hpp"
#include "features/privacy/privacy.hpp"
#include "i18n/i18n.hpp"
#include "ui/ui.hpp"
#include "web/html.hpp"
#include "zip_reader.hpp"

namespace movantra::features::privacy {
namespace {

using ledger::testing::DB;
using ledger::testing::Recorder;

// Runs the handlers directly, without a server or router. Each test has its own database and
// temporary directory, and the acting profile is taken from a request header.
struct Jobs : ::testing::Test {
  DB db;
  movantra::testing::TempDir tmp;
  std::shared_ptr<live::EventBus> bus = bus::NewEventBus();
  // The age limit is a parameter so that the sweep can be tested without waiting a quarter of an
  // hour.
  std::shared_ptr<Handlers> make(bool demo = false, std::chrono::system_clock::duration maxAge = std::chrono::minutes(15)) {
    return Handlers::Create({.cmds = {db.writer, bus, [](const http::Request& r) { return r.headers.get("X-Profile"); }},
                             .blobs = std::make_shared<db::assets::BlobStore>(db.writer),
                             .demoMode = demo,
                             .tempDir = tmp.path(),
                             .maxAge = maxAge});
  }
  static http::Request request(const std::string& method, const std::string& path, const std::string& profile,
                               const std::string& body = "") {
    http::Request r;
    r.method = method;
    r.path = path;
    r.target = path;
    r.body = body;
    // An empty profile sends no header at all, which is how the tests act as a visitor without a
    // profile.
    if (!profile.empty()) r.headers.set("X-Profile", profile);
    return r;
  }
  static int start(Handlers& h, const std::string& profile, const std::string& tab) {
    // An empty tab name sends an empty JSON object, so the job starts without a tab id.
    auto r = request("POST", "/api/data-export", profile, tab.empty() ? "{}" : R"({"tabId":")" + tab + R"("})");
    Recorder w;
    h.StartDataExport(r, w);
    return w.status();
  }
  static Recorder download(Handlers& h, const std::string& profile, const std::string& token) {
    auto r = request("GET", "/api/data-export/" + token, profile);
    // No router is involved that would extract the token from the path, so it is added as a
    // parameter by hand.
    r.pathParams.push_back({"token", token});
    Recorder w;
    h.DownloadDataExport(r, w);
    return w;
  }
  // The token of the one job in the registry, once its build has ended.
  static std::string finished(Handlers& h) {
    // The build runs in the background, so the registry is polled every 5 ms for up to 2000
    // rounds, at least 10 seconds. An empty result means that no build ended in time or that the
    // registry did not hold exactly one job. The lock is released before each sleep, so that the
    // builder can store its result.
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(h.exports().mu);
        if (h.exports().jobs.size() == 1 && h.exports().jobs.begin()->second.status != "building")
          return h.exports().jobs.begin()->first;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }
};

// The reset and the backup link lead to the server tab, which only the
// installation's owner has, and say that the reset takes every profile.
TEST(PrivacyPage, ResetAndBackupLinksOnlyWhereTheyLeadSomewhere) {
  // The texts have to be loaded before the localizer is used, or the German phrases below could
  // not be found.
  i18n::ensureBundle();
  ui::LocText de(i18n::Localizer("de"));
  struct Case {
    // The links need both conditions, an owner and no demo mode; failing either one hides them.
    bool demo, owner, links;
  } cases[] = {{false, true, true}, {false, false, false}, {true, true, false}};
  for (const auto& c : cases) {
    web::Html h;
    DataPrivacyContent(h, de, DataInventory{}, {}, c.demo, c.owner);
    const std::string html = h.take().str();
    EXPECT_EQ(html.find("/settings?tab=server") != std::string::npos, c.links) << c.demo << c.owner;
    EXPECT_EQ(html.find("Ganze Installation zurücksetzen (alle Profile)") != std::string::npos, c.links);
    EXPECT_EQ(html.find("Alle meine Daten löschen"), std::string::npos);
    EXPECT_EQ(html.find("oder löschen Sie alle Daten") != std::string::npos, c.links);
  }
}

TEST_F(Jobs, OwnerDownloadsOnceOthersSeeTheExpiredPage) {
  db.car("c1", "anna");
  auto h = make();
  EXPECT_EQ(start(*h, "anna", "tab-1"), 204);
  std::string token = finished(*h);
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(h->job(token)->status, "ready");
  // The path is copied now because the job, and with it the path, is gone after the download.
  const std::string path = h->job(token)->path;
  // The archive sits in a private directory of its own.
  auto dir = std::filesystem::path(path).parent_path();
  // Only the account running the process can enter the directory or read the archive, which
  // matters in a temporary directory shared with others.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto other = download(*h, "ben", token);
  // Another profile gets the same 404 as for an unknown token, so the answer does not reveal that
  // the job exists, and the attempt does not use up the owner's download.
  EXPECT_EQ(other.status(), 404);
  EXPECT_NE(other.body.find("/data-privacy"), std::string::npos);
  ASSERT_TRUE(h->job(token).has_value());

  auto first = download(*h, "anna", token);
  EXPECT_EQ(first.status(), 200);
  EXPECT_EQ(first.headers.get("Content-Type"), "application/zip");
  EXPECT_TRUE(first.headers.get("Content-Disposition").starts_with("attachment; filename=\"movantra-export-"));
  EXPECT_TRUE(first.body.starts_with("PK"));
  // The one download removes the file and the job together, so a second try by the owner ends at
  // the expired page.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(download(*h, "anna", token).status(), 404);
}

TEST_F(Jobs, StartWithoutProfileIsTheDefaultProfileAtStartAndDownload) {
  auto h = make();
  EXPECT_EQ(start(*h, "", ""), 204);
  std::string token = finished(*h);
  ASSERT_FALSE(token.empty());
  // The missing profile is resolved to the default one when the job is stored, and the download
  // has to resolve it the same way or the owner check would not match.
  EXPECT_EQ(h->job(token)->profileID, "default");
  EXPECT_EQ(download(*h, "", token).status(), 200);
}

TEST_F(Jobs, ASecondStartFromABuildingTabRegistersNothing) {
  auto h = make();
  {
    // The job is planted by hand under the registry's lock. No builder is behind it, so it stays
    // in the building state and the test does not race a real build that might end first.
    std::lock_guard lock(h->exports().mu);
    h->exports().jobs["0123456789abcdef0123456789abcdef"] = ExportJob{
        .profileID = "anna", .tabID = "tab-1", .status = "building", .created = std::chrono::system_clock::now()};
  }
  // The repeated start is answered like a successful one; only the job count shows that nothing
  // was added.
  EXPECT_EQ(start(*h, "anna", "tab-1"), 204);
  std::lock_guard lock(h->exports().mu);
  EXPECT_EQ(h->exports().jobs.size(), 1u);
}

TEST_F(Jobs, AFailedBuildLeavesNoFileAndAnswers500) {
  db.car("c1", "anna");
  // The export reads this table, so the build fails after the job has been registered.
  db.must("DROP TABLE value_impairments");
  auto h = make();
  EXPECT_EQ(start(*h, "anna", "tab-1"), 204);
  std::string token = finished(*h);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(h->job(token)->status, "error");
  EXPECT_TRUE(h->job(token)->path.empty());
  EXPECT_EQ(download(*h, "anna", token).status(), 500);
  // A failed job is not used up by asking for it, unlike a finished one, so the answer stays the
  // same.
  EXPECT_EQ(download(*h, "anna", token).status(), 500);
  // The job's directory may remain with its lock file; what must not be left is any other regular
  // file, such as a partly written archive.
  for (const auto& d : std::filesystem::recursive_directory_iterator(tmp.path()))
    EXPECT_FALSE(d.is_regular_file() && d.path().filename() != ".lock") << d.path();
}

TEST_F(Jobs, OldJobsAreSweptWithTheirFilesAtTheNextStart) {
  auto h = make(false, std::chrono::milliseconds(0));
  EXPECT_EQ(start(*h, "anna", "tab-1"), 204);
  std::string token = finished(*h);
  ASSERT_FALSE(token.empty());
  const std::string path = h->job(token)->path;
  ASSERT_TRUE(std::filesystem::exists(path));
  // With a limit of zero the job only has to be older than an instant; the short pause makes sure
  // the clock has moved on.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(start(*h, "anna", "tab-2"), 204);
  EXPECT_FALSE(h->job(token).has_value());
  // The new job is now the single one in the registry, and waiting for it lets its build end
  // before the file check.
  EXPECT_FALSE(finished(*h).empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(download(*h, "anna", token).status(), 404);
}

TEST_F(Jobs, DemoModeRefusesStartAndDownload) {
  auto h = make(true);
  EXPECT_EQ(start(*h, "anna", "tab-1"), 403);
  // The refusal comes before the token is looked up: outside demo mode an unknown token gives 404.
  EXPECT_EQ(download(*h, "anna", "0123456789abcdef0123456789abcdef").status(), 403);
  std::lock_guard lock(h->exports().mu);
  EXPECT_TRUE(h->exports().jobs.empty());
}

TEST_F(Jobs, LeftoversOfEarlierRunsAreRemoved) {
  // The directory carries the prefix of the export directories but belongs to no running instance.
  // Creating the handlers is enough to remove it, while the file without the prefix has to
  // survive.
  std::filesystem::create_directory(tmp.file("movantra-exports-old123"));
  { std::ofstream(tmp.file("movantra-exports-old123/x.zip")) << "x"; }
  { std::ofstream(tmp.file("unrelated.txt")) << "x"; }
  auto h = make();
  EXPECT_FALSE(std::filesystem::exists(tmp.file("movantra-exports-old123")));
  EXPECT_TRUE(std::filesystem::exists(tmp.file("unrelated.txt")));
}

TEST_F(Jobs, AnotherInstanceStartingLeavesTheArchivesOfARunningOneAlone) {
  db.car("c1", "anna");
  auto running = make();
  EXPECT_EQ(start(*running, "anna", "tab-1"), 204);
  std::string token = finished(*running);
  ASSERT_FALSE(token.empty());
  const std::string path = running->job(token)->path;
  ASSERT_TRUE(std::filesystem::exists(path));
  // Both instances use the same temporary directory, so the sweep has to tell a directory still in
  // use from an abandoned one; the name alone is not enough.
  auto second = make();  // its start sweeps the leftovers of ended runs
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(download(*running, "anna", token).status(), 200);
}

TEST_F(Jobs, InventoryCountsOnlyOwnedData) {
  db.car("c1", "anna");
  db.car("c2", "ben");
  // The shared car and its entry are there to be left out: a count that followed access instead of
  // ownership would be 2.
  db.share("c2", "anna", "editor");
  db.entry("e1", "c1", "2024-03-01", "fuel", 10, 1);
  db.entry("e2", "c2", "2024-03-01", "fuel", 10, 1);
  // The stamped entry counts twice over, once as an entry and once as a service record.
  db.must("UPDATE entries SET provenance = 'stamped' WHERE id = 'e1'");
  auto h = make();
  auto inv = h->dataInventory("anna");
  EXPECT_EQ(inv.Cars, 1);
  EXPECT_EQ(inv.Entries, 1);
  EXPECT_EQ(inv.ServiceRecords, 1);
  EXPECT_EQ(inv.Documents, 0);
  auto none = h->dataInventory("cleo");
  EXPECT_EQ(none.Cars + none.Entries + none.Documents + none.ServiceRecords + none.ChargeSources, 0);
}

TEST_F(Jobs, SubProcessorsFollowTheSettings) {
  db.setting("anna", "ai_enabled", "false");
  db.setting("anna", "ocr_api_key", "plain-key");
  db.setting("anna", "smtp_host", "mail.example");
  auto h = make();
  auto rows = h->subProcessors("anna");
  // Inactive services stay in the list with their flag off, so the number and order of the rows do
  // not depend on the settings.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Name, "Mistral AI");
  EXPECT_FALSE(rows[0].Active);
  EXPECT_TRUE(rows[1].Active);
  EXPECT_FALSE(rows[2].Active);
}

TEST_F(Jobs, PageShowsTheCountsAndTheExportButtonOutsideDemoMode) {
  // The reset and the backup link only for the installation's owner.
  struct Case {
    bool demo;
    const char* profile;
    // The empty profile stands for the default one, which is the installation's owner, so it is
    // the only case here that shows the reset. Demo mode removes the export button and the live
    // region's address together.
    bool button, reset;
  } cases[] = {{false, "anna", true, false}, {false, "", true, true}, {true, "anna", false, false}};
  for (const auto& c : cases) {
    auto h = make(c.demo);
    auto r = request("GET", "/data-privacy", c.profile);
    Recorder w;
    h->DataPrivacy(r, w);
    EXPECT_EQ(w.status(), 200);
    EXPECT_NE(w.body.find("id=\"privacy-inventory\""), std::string::npos);
    EXPECT_EQ(w.body.find("/api/data-export") != std::string::npos, c.button) << c.demo;
    EXPECT_EQ(w.body.find("region=privacy-inventory") != std::string::npos, c.button) << c.demo;
    EXPECT_EQ(w.body.find("Ganze Installation zurücksetzen (alle Profile)") != std::string::npos, c.reset) << c.profile;
    EXPECT_EQ(w.body.find("/settings?tab=server#") != std::string::npos, c.reset) << c.profile;
    // A text key without a translation would appear in the page as it is, starting with this
    // prefix.
    EXPECT_EQ(w.body.find("privacy."), std::string::npos) << "raw key";
  }
}

TEST(InventoryRegion, ReRendersAfterDataEventsOnly) {
  live::RegionTable table;
  table.add(inventoryRegion());
  const live::LiveRegion* region = table.find("privacy-inventory");
  ASSERT_NE(region, nullptr);
  struct Case {
    std::string type;
    // Events about entries, cars and documents can change the counts, including the plural form
    // sent by an import. Trips, interface events and the timer tick do not, so they must not cause
    // a new rendering.
    bool renders;
  } cases[] = {{"entry.added", true}, {"car.updated", true},   {"document.deleted", true},
               {"entries.imported", true}, {"trip.billed", false}, {"ui.export", false}, {"tick", false}};
  for (const auto& c : cases) {
    model::Event ev;
    ev.Type = c.type;
    EXPECT_EQ(region->interest(ev), c.renders) << c.type;
  }
}

TEST(ExportFileName, PrefixByKindAndLocalTime) {
  auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(exportFileName("", now).starts_with("movantra-export-"));
  EXPECT_TRUE(exportFileName("sale", now).starts_with("movantra-verkaufsdossier-"));
  // The time is local and changes with each run, so just the length is compared: eight digits, a
  // hyphen and six digits between prefix and extension.
  EXPECT_EQ(exportFileName("", now).size(), std::string("movantra-export-20240301-101112.zip").size());
}

}  // namespace
}  // namespace movantra::features::privacy
