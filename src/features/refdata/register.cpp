/*
 * Connects the reference data to the program: StartRefData installs the document mirror,
 * RegisterRefData adds the document route and the data-sheet tab. They share no arguments; the
 * route's handler reads the process-wide mirror on each request, so without one it answers 404
 * while the tab still works.
 */
#include "features/refdata/register.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "config/config.hpp"
#include "core/text.hpp"
#include "features/refdata/datasheet_tab.hpp"
#include "features/refdata/original_tg.hpp"
#include "features/refdata/typenschein.hpp"
#include "log/log.hpp"

namespace movantra::features::refdata {
namespace {

constexpr Duration kSignedLinkLifetime = std::chrono::minutes(5);

}  // namespace

void StartRefData(const config::Config& cfg) {
  std::string dir = cfg.TGPDFDir;
  // The fallback lies beside the database: "/data/app.db" gives "/data/tgpdf".
  if (dir.empty()) dir = (std::filesystem::path(cfg.DBPath).parent_path() / "tgpdf").string();
  struct stat st{};
  // Testing the directory first makes a plain missing mirror an Info line; the Warn in
  // InstallTGPDFMirror is left for a directory that exists but cannot be opened as a mirror.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    log::Info("§91: TG-PDF mirror not configured; original-Typenschein view disabled",
              {{"dir", dir}, {"error", ::stat(dir.c_str(), &st) != 0 ? "no such directory" : "not a directory"}});
    return;
  }
  std::string base = std::string(trimLineSpace(cfg.DLBaseURL)),
              secret = std::string(trimLineSpace(cfg.DLSigningSecret));
  InstallTGPDFMirror(dir, base, secret, kSignedLinkLifetime);
  log::Info("§91: TG-PDF mirror ready",
            {{"dir", dir}, {"dl_offload", !base.empty() && !secret.empty()}, {"dl_base_url", base}});
}

void RegisterRefData(ledger::Registry& r, const ledger::Services& s) {
  // The enrichment's outcome counter is there from the start.
  if (s.metrics) (void)typenscheinOutcomes(*s.metrics);
  r.api("GET", "/cars/{id}/tg-pdf", ViewOriginalTypenscheinHandler(s.reader, s.profileOf));
  r.carTab(DataSheetTab());
}

ledger::CarTab DataSheetTab() {
  return {.id = std::string(kDataSheetTab),
          .position = 100,
          .groupKey = "cardetail.group.referenz",
          .icon = "file-text",
          .labelKey = "cardetail.tab.werksdatenblatt",
          .shown = [](const ledger::CarTabContext& c) { return c.hasSheet; },
          .panel =
              [](web::Html& h, const ledger::CarDetailInput& in) {
                // The sheet pointer may be null here, in which case carDataSheetPanel writes
                // nothing. The analysis is dereferenced untested, so it must be set.
                refdata::carDataSheetPanel(h, in.loc, *in.analysis, in.sheet.get(), in.pdfAvailable);
              }};
}

}  // namespace movantra::features::refdata
