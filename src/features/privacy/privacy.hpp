#pragma once
// The data-privacy page and the data export: the registry of export jobs,
// which builds each archive in a task of its own and hands it out once to
// the profile that started it, and the page with its live inventory.
//
//   auto privacy = privacy::Handlers::Create({.cmds = {writer, bus, profileOf}, .blobs = store, ...});
//   r.api("POST", "/data-export", [privacy](auto& req, auto& w) { privacy->StartDataExport(req, w); });
//   privacy->registerLive(*live);       // "ui.export" and the "privacy-inventory" region
#include <chrono>
#include <functional>
#include <map>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "features/ledger/commands.hpp"
#include "features/ledger/frame_inputs.hpp"
#include "features/ledger/registry.hpp"
#include "core/error.hpp"
#include "db/db.hpp"
#include "http/http.hpp"
#include "live/live.hpp"
#include "model/records.hpp"
#include "web/html.hpp"
#include "web/text.hpp"

namespace movantra::db::assets {
class Store;
}

namespace movantra::features::privacy {

class ZipWriter;

// One archive being built or waiting for its download.
struct ExportJob {
  std::string profileID;
  std::string carID;  // sale dossier only
  std::string kind;   // empty: full data export; "sale": sale dossier
  std::string tabID;
  std::string locale;  // the language of the page that started it (sale dossier)
  std::string status;  // "building", "ready", "error"
  std::string path;
  std::string errMsg;
  std::chrono::system_clock::time_point created;
};

// The five counts of the inventory panel.
struct DataInventory {
  int64_t Cars = 0;
  int64_t Entries = 0;
  int64_t Documents = 0;
  int64_t ServiceRecords = 0;
  int64_t ChargeSources = 0;
};

struct SubProcessor {
  std::string Name;
  std::string PurposeKey;
  std::string LocationKey;
  bool Active = false;
};

// Writes the archive of a sale dossier (car id, profile id, the starting
// page's language) into the writer.
using SaleDossierBuilder = std::function<Result<void>(ZipWriter&, std::string_view carID, std::string_view profileID,
                                                      std::string_view locale)>;

struct Deps {
  ledger::Commands cmds;  // the main database handle; profileOf empty when none
  std::shared_ptr<db::assets::Store> blobs;
  ledger::FrameInputs frame;
  std::string version;
  bool demoMode = false;
  std::string signupURL;
  SaleDossierBuilder saleDossier;  // empty: sale jobs fail
  // The parent of the archives' private directory; empty: the system's
  // temporary directory.
  std::string tempDir;
  std::chrono::system_clock::duration maxAge = std::chrono::minutes(15);
};

// The registry of export jobs, one per process.
class ExportManager {
 public:
  explicit ExportManager(std::string parent);
  ~ExportManager();
  // The private directory of the archives, made on first use (0700, owned
  // by this process's user).
  Result<std::string> dir();

  std::mutex mu;
  std::map<std::string, ExportJob, std::less<>> jobs;

 private:
  std::string parent_;
  std::string dir_;
  // The open lock file of dir_, locked while this process lives, so that
  // another process's start leaves the directory alone.
  int lockFd_ = -1;
};

class Handlers : public std::enable_shared_from_this<Handlers> {
 public:
  static std::shared_ptr<Handlers> Create(Deps deps);

  // POST "/api/data-export".
  void StartDataExport(http::Request& req, http::ResponseWriter& w);
  // GET "/api/data-export/{token}".
  void DownloadDataExport(http::Request& req, http::ResponseWriter& w);
  // GET "/data-privacy".
  void DataPrivacy(http::Request& req, http::ResponseWriter& w);

  // Registers a job and starts its build; the token, or an error when the
  // random source failed. A tab with an export still building gets nothing
  // new (empty token): for a data export another data export, for a sale
  // dossier any export. announce runs once the job is stored, before the
  // "ui.export" event.
  Result<std::string> startJob(std::string profileID, std::string tabID, std::string kind, std::string carID,
                               std::string locale = {}, const std::function<void()>& announce = {});

  void renderExportUpdate(live::Stream& s, std::string_view token);
  Result<void> renderInventory(live::Stream& s);
  DataInventory dataInventory(std::string_view profileID);
  std::vector<SubProcessor> subProcessors(std::string_view profileID);

  // The live kind "ui.export" and the region "privacy-inventory".
  void registerLive(live::Handlers& live);
  // The builder of the jobs of kind "sale" (the car reports' sale dossier,
  // which registers later); set once at start, before any job runs.
  void useSaleDossier(SaleDossierBuilder build) { deps_.saleDossier = std::move(build); }

  // For tests: the job of a token.
  std::optional<ExportJob> job(std::string_view token);
  ExportManager& exports() { return *exports_; }

 private:
  explicit Handlers(Deps deps);
  std::string actingProfile(const http::Request& req) const;
  void sweep();
  bool hasBuildingExport(std::string_view tabID, bool anyKind = false);
  void runExport(std::string token, std::string profileID);
  void finishExport(const std::string& token, const std::string& path, std::optional<Error> err);
  void renderExpiredExportPage(http::Request& req, http::ResponseWriter& w);

  Deps deps_;
  std::unique_ptr<ExportManager> exports_;
  // Tokens whose tab was sent to the download; guarded by the registry's mu.
  std::set<std::string, std::less<>> navigated_;
};

// The page's components; every text is escaped. The reset and the backup
// link lead to the server tab, which only the installation's owner (the
// profile "default", outside demo mode) has: others see neither.
void DataPrivacyContent(web::Html& h, const web::Text& t, const DataInventory& inv,
                        const std::vector<SubProcessor>& processors, bool demo, bool owner = true);
void DataInventoryPanel(web::Html& h, const web::Text& t, const DataInventory& inv);
void dpStat(web::Html& h, const web::Text& t, int64_t count, std::string_view labelKey);
void dpSubProcessor(web::Html& h, const web::Text& t, const SubProcessor& p);

// Fixed name of an export's download: prefix plus local time YYYYMMDD-HHMMSS and ".zip".
std::string exportFileName(std::string_view kind, std::chrono::system_clock::time_point now);

// The live region "privacy-inventory" with its interest, the events that
// change what the inventory counts (cars, entries, documents), and the render
// (empty: none yet).
live::LiveRegion inventoryRegion(live::RegionRender render = {});

}  // namespace movantra::features::privacy
