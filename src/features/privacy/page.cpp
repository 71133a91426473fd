/*
 * Gathers a profile's record counts and the state of its external services and renders them as the
 * data-privacy page, with the export button and, for the owner, links to reset and backup.
 * DataPrivacy reads all figures first and then passes them to DataPrivacyContent, whose components
 * only write HTML. The inventory panel is also rendered alone by renderInventory for live updates.
 * Both ways use the same query and panel functions, so an update replaces the element with one of
 * the same shape.
 */
#include <string>

#include "features/privacy/privacy.hpp"
#include "features/ledger/views.hpp"
#include "i18n/format.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "settings/settings.hpp"
#include "ui/ui.hpp"
#include "web/ds.hpp"
#include "web/html.hpp"
#include "web/widgets.hpp"

namespace movantra::features::privacy {

namespace {

// A failing count is logged and shown as 0, so one bad query does not take the page down. The
// profile id is the only bound value, so sql must contain exactly one placeholder.
int64_t countOrZero(db::Conn& db, const std::string& sql, std::string_view profileID) {
  auto n = db.queryValue<int64_t>(sql, profileID);
  if (!n) {
    log::Warn("data-privacy: count", {{"query", sql}, {"error", n.error()}});
    return 0;
  }
  return *n;
}

// A setting that is missing, cannot be read or is empty counts as not set.
bool settingSet(const settings::Store& s, std::string_view key) {
  auto v = s.Get(key);
  return v && !v->empty();
}

}  // namespace

// ---- page components

void dpStat(web::Html& h, const web::Text& t, int64_t count, std::string_view labelKey) {
  h.el("div", {{"class", "stat"}}, [&] {
    // Grouped in the page's language (11'460); plain digits without one.
    const auto* loc = dynamic_cast<const ui::LocText*>(&t);
    h.el("div", {{"class", "stat__value"}},
         loc ? i18n::Formatter(loc->localizer().locale()).Int(count) : std::to_string(count));
    h.el("div", {{"class", "stat__label"}}, t.T(labelKey));
  });
}

// The element id must stay equal to the region name in inventoryRegion and in DataPrivacy's
// RegionSSE call, since renderInventory sends the panel to be placed by its id.
void DataInventoryPanel(web::Html& h, const web::Text& t, const DataInventory& inv) {
  h.el("div", {{"id", "privacy-inventory"}, {"class", "stat-grid"}}, [&] {
    dpStat(h, t, inv.Cars, "privacy.inv.cars");
    dpStat(h, t, inv.Entries, "privacy.inv.entries");
    dpStat(h, t, inv.Documents, "privacy.inv.documents");
    dpStat(h, t, inv.ServiceRecords, "privacy.inv.service_records");
    dpStat(h, t, inv.ChargeSources, "privacy.inv.charge_sources");
  });
}

void dpSubProcessor(web::Html& h, const web::Text& t, const SubProcessor& p) {
  h.el("div", {{"class", "activity-row"}}, [&] {
    h.el("span", {{"class", p.Active ? "icon-chip icon-chip--sm icon-chip--accent" : "icon-chip icon-chip--sm icon-chip--muted"}},
         [&] { web::Icon(h, "shield"); });
    h.el("div", {{"class", "activity-row__body"}}, [&] {
      // The name is shown as it stands, while purpose and location are text keys translated for
      // the page's language.
      h.el("div", {{"class", "activity-row__title"}}, p.Name);
      h.el("div", {{"class", "form-hint"}}, t.T(p.PurposeKey) + " · " + t.T(p.LocationKey));
    });
    if (p.Active)
      h.el("span", {{"class", "badge badge--solid"}}, t.T("privacy.sub.active"));
    else
      h.el("span", {{"class", "badge"}}, t.T("privacy.sub.inactive"));
  });
}

namespace {

void panelHead(web::Html& h, const web::Text& t, std::string_view titleKey, std::string_view descKey) {
  h.el("div", {{"class", "settings-panel__head"}}, [&] {
    h.el("h2", {{"class", "settings-panel__title"}}, t.T(titleKey));
    // An empty key leaves the paragraph out, as for the storage and controls panels.
    if (!descKey.empty()) h.el("p", {{"class", "settings-panel__desc"}}, t.T(descKey));
  });
}

}  // namespace

void DataPrivacyContent(web::Html& h, const web::Text& t, const DataInventory& inv,
                        const std::vector<SubProcessor>& processors, bool demo, bool owner) {
  // Decides the reset button, the backup link and the wording of the hint together: the owner
  // outside demo mode gets all three, while another profile, or anybody in demo mode, gets the
  // export-only hint and neither link.
  const bool reset = owner && !demo;
  h.el("div", {{"class", "data-privacy"}}, [&] {
    h.el("p", {{"class", "form-hint"}}, t.T("privacy.intro"));
    h.el("section", {{"class", "panel"}}, [&] {
      panelHead(h, t, "privacy.inventory.title", "privacy.inventory.hint");
      DataInventoryPanel(h, t, inv);
    });
    h.el("section", {{"class", "panel"}}, [&] {
      panelHead(h, t, "privacy.storage.title", "");
      h.el("div", {{"class", "callout callout--row callout--info"}}, [&] {
        web::Icon(h, "shield");
        h.el("span", {}, t.T(demo ? "privacy.storage.demo" : "privacy.storage.local"));
      });
    });
    h.el("section", {{"class", "panel"}}, [&] {
      panelHead(h, t, "privacy.subprocessors.title", "privacy.subprocessors.hint");
      h.el("div", {{"class", "activity-list"}}, [&] {
        for (const auto& p : processors) dpSubProcessor(h, t, p);
      });
    });
    h.el("section", {{"class", "panel"}}, [&] {
      panelHead(h, t, "privacy.controls.title", "");
      h.el("p", {{"class", "form-hint"}}, t.T(reset ? "privacy.controls.hint" : "privacy.controls.hint_export"));
      h.el("div", {{"class", "form-actions"}}, [&] {
        // Leaves only this lambda: in demo mode the row of actions stays empty and the rest of the
        // page is still written. The server refuses an export in demo mode as well.
        if (demo) return;
        const std::string disabled = web::ds::attr("disabled");
        // The button turns busy at once; the tab's live stream keeps the
        // signal while the export builds and clears it when it ends.
        const std::string click = "$_exporting = true; " + web::ds::post("/api/data-export");
        h.el("button",
             {{"type", "button"}, {"class", "btn btn--soft"}, {disabled, "$_exporting"}, {web::ds::kOnClick, click}},
             [&] {
               web::Icon(h, "file-down");
               h.el("span", {{web::ds::kShow, "!$_exporting"}}, t.T("privacy.export"));
               // Hidden by its style from the start, so the busy label does not appear beside the
               // normal one before the page's script has evaluated the signal.
               h.el("span", {{web::ds::kShow, "$_exporting"}, {"style", "display: none"}}, t.T("settings.export.busy"));
             });
        // The export button is already written at this point; only the reset link is left out.
        if (!reset) return;
        h.el("a", {{"class", "btn btn--danger"}, {"href", web::Url{"/settings?tab=server#factory-reset"}}}, [&] {
          web::Icon(h, "triangle-alert");
          h.el("span", {}, t.T("privacy.delete.local"));
        });
      });
    });
    if (reset)
      h.el("p", {{"class", "form-hint"}}, [&] {
        h.text(t.T("privacy.link.backup_pre"));
        h.text(" ");
        h.el("a", {{"href", web::Url{"/settings?tab=server#manual-backup"}}}, t.T("privacy.link.backup"));
      });
  });
}

// ---- the handlers

DataInventory Handlers::dataInventory(std::string_view profileID) {
  // Entries are matched to a profile through the car they belong to. The condition brings the
  // single placeholder, so a query that appends it must add none of its own.
  const std::string owned = "car_id IN (SELECT id FROM cars WHERE owner_profile_id = ?)";
  DataInventory inv;
  db::Conn& db = *deps_.cmds.writer;
  inv.Cars = countOrZero(db, "SELECT COUNT(*) FROM cars WHERE owner_profile_id = ?", profileID);
  inv.Entries = countOrZero(db, "SELECT COUNT(*) FROM entries WHERE " + owned, profileID);
  inv.Documents = countOrZero(db, "SELECT COUNT(*) FROM documents WHERE profile_id = ?", profileID);
  // A subset of the entries counted above, not a separate group: with 10 entries of which 3 are
  // 'stamped', the panel shows 10 and 3.
  inv.ServiceRecords = countOrZero(db, "SELECT COUNT(*) FROM entries WHERE provenance = 'stamped' AND " + owned, profileID);
  inv.ChargeSources = countOrZero(db, "SELECT COUNT(*) FROM charge_sources WHERE profile_id = ?", profileID);
  return inv;
}

// The active flags are worked out from the stored settings alone; no service is contacted. Only
// whether a value is set reaches the page, not the key or host itself.
std::vector<SubProcessor> Handlers::subProcessors(std::string_view profileID) {
  settings::Store s(*deps_.cmds.writer, profileID);
  auto ai = s.Get("ai_enabled");
  // Counts as on unless the setting is exactly "false": a missing or empty value, or "0", leaves
  // it on. The AI service still shows as inactive until its key is set too.
  const bool aiOn = !ai || *ai != "false";
  return {
      {"Mistral AI", "privacy.sub.mistral.purpose", "ai.country.fr_eu", aiOn && settingSet(s, "ocr_api_key")},
      {"SMTP", "privacy.sub.smtp.purpose", "privacy.loc.operator", settingSet(s, "smtp_host")},
      {"S3 Object Storage", "privacy.sub.s3.purpose", "privacy.loc.operator", settingSet(s, "backup_bucket")},
  };
}

// There is no request here, so the profile comes from the tab, with the same fallback to "default"
// that actingProfile uses. The counts are queried anew on each call, not taken from the event.
Result<void> Handlers::renderInventory(live::Stream& s) {
  std::string profile = s.tab().profileID.empty() ? std::string("default") : s.tab().profileID;
  web::Html h;
  DataInventoryPanel(h, s.text(), dataInventory(profile));
  return s.byID(h.take());
}

void Handlers::DataPrivacy(http::Request& req, http::ResponseWriter& w) {
  const std::string profile = actingProfile(req);
  auto loc = i18n::FromCtx(req);
  ui::LocText text(loc);
  // Read once and used twice, for the panel and for the layout's car count, so both show the same
  // number.
  const auto inv = dataInventory(profile);
  const auto processors = subProcessors(profile);
  ui::LayoutOpts o;
  o.Title = loc.T("privacy.title");
  o.MainBody = true;
  o.Active = std::string(ledger::kSettingsMenu);
  o.Profiles = deps_.frame.profiles();
  o.ActiveProfileID = profile;
  o.Version = deps_.version;
  o.DemoMode = deps_.demoMode;
  o.SignupURL = deps_.signupURL;
  o.CarCount = inv.Cars;
  o.GarageURL = deps_.frame.garageURL(profile);
  if (auto v = deps_.frame.updateAvailable()) o.UpdateAvailable = *v;
  // Subscribes the page to the inventory region. In demo mode neither value is set here, so the
  // panel keeps the counts it was rendered with.
  if (!deps_.demoMode) {
    auto sse = live::RegionSSE({"privacy-inventory"});
    o.Init = sse.init;
    o.Signals = sse.signals;
  }
  // Set before RenderLayout, because headers cannot be changed once the body has begun.
  w.header().set("Content-Type", "text/html; charset=utf-8");
  auto r = ui::RenderLayout(req, w, o, {}, [&](web::Html& h) {
    // The profile "default" counts as the owner, and every other profile sees the page without
    // reset and backup.
    DataPrivacyContent(h, text, inv, processors, deps_.demoMode, profile == settings::kDefaultProfile);
  });
  // A visitor who leaves during rendering is ordinary and not logged; by now the response may be
  // partly sent, so other errors are only logged and no error page follows.
  if (!r && !live::isClientGone(r.error())) log::Error("render data-privacy page", {{"error", r.error()}});
}

}  // namespace movantra::features::privacy
