// The quick-capture sheet and the trip-record chooser's configuration.
#include <nlohmann/json.hpp>

#include "ui/ui.hpp"
#include "ui/upload.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::ui {

using web::flag;
using web::Html;
using web::Icon;
using web::when;

namespace {

// Closes the dialog around the clicked element, so the same text serves any button inside the
// sheet.
constexpr std::string_view kClose = "ctx.el.closest('dialog').close()";
// The text ends in "+ " and must be followed by a quoted path. $_captureCar is read at the click,
// so the car picked last counts.
constexpr std::string_view kCarURL = "'/api/cars/' + encodeURIComponent($_captureCar) + ";

// extra is added to the button's own attributes; the trip button uses it to carry its
// configuration.
void action(Html& h, std::string_view icon, const std::string& label, const std::string& click, web::Attrs extra = {}) {
  h.el("button", {{"type", "button"}, {"class", "capture-sheet__action"}, {web::ds::kOnClick, click}, extra}, [&] {
    Icon(h, icon);
    h.el("span", {}, label);
  });
}

// urlExpr is a JavaScript expression: a fixed path brings its own quotes, as in "'/api/cars/new'".
// The sheet closes before the request starts, without waiting for the answer.
std::string closeThenPost(std::string_view urlExpr) {
  return std::string(kClose) + "; @post(" + std::string(urlExpr) + ")";
}

}  // namespace

// Builds the JSON that the trip button carries for the chooser. The ordered type keeps members in
// the order they are set here.
std::string TripRecordConfig(const i18n::Localizer& loc, const std::vector<model::TripClient>& clients, bool billingOn) {
  nlohmann::ordered_json cfg;
  cfg["title"] = loc.T("trip.record.title");
  auto options = nlohmann::ordered_json::array();
  for (std::string_view id : {"odometer", "gps", "live"}) {
    // The id also forms the translation keys: "gps" looks up "trip.record.gps_label" and
    // "trip.record.gps_desc". A new id therefore needs both texts.
    std::string k(id);
    options.push_back({{"id", k}, {"label", loc.T("trip.record." + k + "_label")}, {"desc", loc.T("trip.record." + k + "_desc")}});
  }
  cfg["options"] = std::move(options);
  // The client question appears only with billing on and at least one client. Its first option has
  // an empty id and stands for a private trip.
  if (billingOn && !clients.empty()) {
    auto opts = nlohmann::ordered_json::array();
    opts.push_back({{"id", ""}, {"label", loc.T("trip.record.client_private")}});
    for (const auto& c : clients) opts.push_back({{"id", c.ID}, {"label", c.Name}});
    cfg["clientStep"] = {{"title", loc.T("trip.record.client_title")}, {"options", std::move(opts)}};
  }
  // Client names are free text, and by default dump throws on invalid UTF-8. The replace handler
  // puts a replacement character there instead, so a bad name cannot break the page.
  return cfg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void CaptureSheet(Html& h, const Frame& f, const LayoutOpts& o) {
  const auto& loc = f.loc;
  std::string signals = "{_captureCar: " + web::jsonString(o.CaptureCarID) + ", _ausweisScan: false, _ausweispct: 0}";
  h.el("dialog",
       {{"id", "capture-sheet"},
        {"class", "capture-sheet"},
        {web::ds::kSignals, signals},
        {web::ds::kOnClick, "evt.target === ctx.el && !$_ausweisScan && ctx.el.close()"}},
       [&] {
         h.el("div", {{"class", "capture-sheet__panel"}}, [&] {
           h.el("div", {{"class", "more-sheet__grabber"}, {"aria-hidden", "true"}});
           h.el("p", {{"class", "capture-sheet__title"}}, loc.T("capture.title"));
           h.el("div", {{"class", "capture-sheet__actions"}, {web::ds::kShow, "!$_ausweisScan"}}, [&] {
             // With a single car there is no picker, and $_captureCar keeps the CaptureCarID it
             // was given in the signals.
             if (o.CaptureCars.size() >= 2) {
               std::string carLabel = loc.T("capture.car_label");
               h.el("label", {{"class", "capture-sheet__carpick"}}, [&] {
                 h.el("span", {{"class", "capture-sheet__carlabel"}}, carLabel);
                 h.el("select", {{"class", "form-input"}, {web::ds::kBind, "_captureCar"}, {"aria-label", carLabel}}, [&] {
                   for (const auto& c : o.CaptureCars)
                     h.el("option", {{"value", c.ID}, when(c.ID == o.CaptureCarID, flag("selected"))}, c.Name);
                 });
               });
             }
             // These three actions put the car's id into their URL, so they are left out when
             // there is no car.
             if (!o.CaptureCars.empty()) {
               std::string start = std::string(kCarURL) + "'/trips/start'";
               // Mode 'odo' starts a trip with the tab id alone; any other mode adds position,
               // accuracy and client, with live true only for mode 'live'. The last callback does
               // nothing.
               std::string trip = std::string(kClose) + "; window.__tripRecord(ctx.el, (mode, la, ln, ac, cid) => mode === 'odo' ? @post(" +
                                  start + ", {payload: {tabId: $tabId}}) : @post(" + start +
                                  ", {payload: {lat: la, lng: ln, acc: ac, live: mode === 'live', tabId: $tabId, clientId: cid}}), () => 0)";
               action(h, "route", loc.T("capture.record_trip"), trip,
                      {{"data-record-config", TripRecordConfig(loc, o.CaptureClients, o.MileageBillingOn)}});
               action(h, "fuel", loc.T("capture.fill"), closeThenPost(std::string(kCarURL) + "'/energy/new'"));
               action(h, "gauge", loc.T("capture.odometer"), closeThenPost(std::string(kCarURL) + "'/odometer/new'"));
               h.el("div", {{"class", "capture-sheet__divider"}, {"aria-hidden", "true"}});
             }
             // The registration scan: the label is the visible button of the
             // hidden file input; a failed upload leaves the scan state again.
             h.el("form",
                  {{"id", "capture-ausweis-form"},
                   {"class", "capture-sheet__scanform"},
                   {"enctype", "multipart/form-data"},
                   {web::ds::kOnFetch,
                    "evt.detail.elId === 'capture-ausweis-input' && (evt.detail.type === 'error' || evt.detail.type === 'retries-failed') && "
                    "($_ausweisScan = false)"}},
                  [&] {
                    // The input's id ties three places together: the label that opens the file
                    // picker, the form's check for failed uploads and this element. The change
                    // script is given the form's id, so renaming either means changing all its
                    // uses.
                    h.voidEl("input",
                             {{"type", "file"},
                              {"id", "capture-ausweis-input"},
                              {"name", "ausweis"},
                              {"class", "capture-sheet__file"},
                              {"accept", "image/jpeg,image/png,image/webp,image/heic,image/heif,application/pdf"},
                              {web::ds::on("change"), ausweisScanChangeJS("capture-ausweis-form")}});
                    h.el("label", {{"for", "capture-ausweis-input"}, {"class", "capture-sheet__action"}}, [&] {
                      Icon(h, "camera");
                      h.el("span", {}, loc.T("capture.scan_ausweis"));
                    });
                  });
             // The lookup is an optional hook, drawn only when the caller has set it.
             if (o.CaptureLookup) o.CaptureLookup(h);
             action(h, "upload", loc.T("documents.upload.title"), closeThenPost("'/api/documents/show'"));
             action(h, "plus", loc.T("capture.add_car"), closeThenPost("'/api/cars/new'"));
             action(h, "circle-gauge", loc.T("header.tco_estimator"), closeThenPost("'/api/tco-wizard'"));
           });
           // Takes the place of the action list while $_ausweisScan is true; both test the same
           // signal, so just one of them shows.
           h.el("div", {{"class", "capture-sheet__scanstate"}, {web::ds::kShow, "$_ausweisScan"}}, [&] {
             if (o.CaptureScanOverlay) o.CaptureScanOverlay(h);
           });
         });
       });
}

}  // namespace movantra::ui
