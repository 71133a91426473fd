// The gate-free rail's upload cards over the tab's stream: each card event
// replaces its slot's card in the tab's state and re-renders the rail's card
// container; the phase event patches the instance-wide signals.
#include <map>

#include <nlohmann/json.hpp>

#include "live/live.hpp"
#include "ui/upload.hpp"
#include "web/escape.hpp"

namespace movantra::live {

namespace {
using CardMap = std::map<std::string, std::map<int, ui::UploadCardData>, std::less<>>;
}

// An empty phase leaves its key out, so the patch carries only the percentage. With the token
// "a1", an empty phase and pct 40, the result is {"_upl_a1_pct":40}.
std::string uploadPhaseSignals(std::string_view instanceID, std::string_view phase, int pct) {
  const std::string token = ui::jsSafeToken(instanceID);
  nlohmann::ordered_json j;
  j["_upl_" + token + "_pct"] = pct;
  if (!phase.empty()) j["_upl_" + token + "_phase"] = std::string(phase);
  // The replace handler turns invalid UTF-8 in the phase into U+FFFD, where the default handler
  // would make dump throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void patchUploadCard(Stream& s, const model::Event& ev) {
  auto& slot = s.tab().uplCards;
  // The slot may be empty or hold another type. Resetting it here keeps the reference cast below
  // from throwing bad_any_cast.
  if (!slot.has_value() || !std::any_cast<CardMap>(&slot)) slot = CardMap{};
  auto& cards = std::any_cast<CardMap&>(slot)[ev.BatchID];
  // A negative percentage marks a failed upload: Pct -1 is stored as Pct 0 with Err true, while 40
  // stays 40 with Err false.
  cards[int(ev.Slot)] = ui::UploadCardData{.InstanceID = ev.BatchID,
                                      .Slot = int(ev.Slot),
                                      .Name = ev.Name,
                                      .Phase = ev.Message,
                                      .Pct = ev.Pct < 0 ? 0 : int(ev.Pct),
                                      .Err = ev.Pct < 0};
  std::vector<ui::UploadCardData> ordered;
  for (const auto& [_, c] : cards) ordered.push_back(c);  // the map keeps slot order
  auto html = web::render([&](web::Html& h) { ui::UploadRailCards(h, ev.BatchID, ordered); });
  if (auto r = s.byID(html); !r && !isClientGone(r.error())) reportError(r.error(), "sse: upload card patch failed");
  // The page is notified only when the failure gives a reason. The `&&` guard makes the script do
  // nothing on a page without __notify.
  if (ev.Pct < 0 && !ev.Reason.empty()) {
    auto r = s.script("window.__notify&&window.__notify(" + web::jsString(ev.Reason) + ",'error')");
    if (!r && !isClientGone(r.error())) reportError(r.error(), "sse: upload error notify failed");
  }
}

void patchUploadPhase(Stream& s, const model::Event& ev) {
  auto r = s.signals(uploadPhaseSignals(ev.BatchID, ev.Message, int(ev.Pct)));
  if (!r && !isClientGone(r.error())) reportError(r.error(), "sse: upload phase signal patch failed");
}

}  // namespace movantra::live
