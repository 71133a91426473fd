#include "features/vehicles/history_dialog.hpp"

#include <ctime>

#include <fmt/format.h>

#include "db/db.hpp"
#include "features/ledger/audit.hpp"
#include "features/ledger/queries.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "ui/ui.hpp"
#include "web/ds.hpp"
#include "web/sse.hpp"
#include "web/widgets.hpp"

namespace movantra::features::tco::components {

std::string historyEntityKey(std::string_view entity) { return "history.entity." + std::string(entity); }

std::string historyVerbKey(std::string_view verb) {
  std::string v(verb);
  for (auto& c : v)
    if (c == '.') c = '_';
  return "history.verb." + v;
}

std::string historyActor(const web::Text& t, std::string_view actor) {
  if (actor.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return t.T("history.system");
  return std::string(actor);
}

std::string historyTime(model::Time at) {
  std::time_t secs = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:02d}.{:02d}.{:04d} \u00b7 {:02d}:{:02d}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                     tm.tm_hour, tm.tm_min);
}

std::string historyVal(std::string_view v) { return v.empty() ? "\u2013" : std::string(v); }

void CarHistoryModal(web::Html& h, const web::Text& t, bool intact, const std::vector<CarEvent>& events) {
  h.el("dialog", {web::ModalAttrs("history-modal", "form-modal history-modal")}, [&] {
         h.el("div", {{"class", "form-modal-content"}}, [&] {
           h.el("div", {{"class", "form-header"}}, [&] {
             h.el("h2", {{"class", "form-title"}}, t.T("history.title"));
             h.el("button",
                  {{"type", "button"},
                   {"class", "btn btn--icon btn--close"},
                   {"aria-label", t.T("common.close")},
                   {std::string(web::ds::kOnClick), std::string(web::ds::kCloseDialog)}},
                  [&] { h.el("span", {{"aria-hidden", "true"}}, "\u00d7"); });
           });
           h.el("div", {{"class", "form-body"}}, [&] {
             if (intact) {
               h.el("div", {{"class", "callout callout--success callout--row history-badge"}}, [&] {
                 web::Icon(h, "check-circle-2");
                 std::string count = std::to_string(events.size());
                 const web::NamedValue values[] = {{"Count", count}};
                 h.el("span", {}, t.Tf("history.chain_intact", values));
               });
             } else {
               h.el("div", {{"class", "callout callout--danger callout--row history-badge"}}, [&] {
                 web::Icon(h, "circle-alert");
                 h.el("span", {}, t.T("history.chain_broken"));
               });
             }
             if (events.empty()) {
               h.el("p", {{"class", "form-hint"}, {"style", "margin-top:0"}}, t.T("history.empty"));
               return;
             }
             h.el("ol", {{"class", "history-list"}}, [&] {
               for (const auto& ev : events) {
                 h.el("li", {{"class", "history-item"}}, [&] {
                   h.el("div", {{"class", "history-item__meta"}}, [&] {
                     h.el("span", {{"class", "history-chip"}, {"data-verb", ev.Verb}}, t.T(historyVerbKey(ev.Verb)));
                     h.text(" ");
                     h.el("span", {{"class", "history-item__entity"}}, t.T(historyEntityKey(ev.Entity)));
                     if (!ev.Target.empty()) {
                       h.text(" ");
                       h.el("span", {{"class", "history-item__target"}}, ev.Target);
                     }
                     if (ev.Count > 0) {
                       std::string count = std::to_string(ev.Count);
                       const web::NamedValue values[] = {{"Count", count}};
                       h.text(" ");
                       h.el("span", {{"class", "history-item__count"}}, t.Tf("history.records", values));
                     }
                     h.text(" ");
                     h.el("span", {{"class", "history-item__spacer"}});
                     h.text(" ");
                     h.el("time", {{"class", "history-item__time"}}, historyTime(ev.At));
                   });
                   h.el("div", {{"class", "history-item__actor"}}, historyActor(t, ev.ActorName));
                   if (!ev.Diff.empty()) {
                     h.el("ul", {{"class", "history-diff"}}, [&] {
                       for (const auto& d : ev.Diff) {
                         h.el("li", {{"class", "history-diff__row"}}, [&] {
                           h.el("span", {{"class", "history-diff__field"}}, d.Field);
                           h.el("span", {{"class", "history-diff__from"}}, historyVal(d.From));
                           h.el("span", {{"class", "history-diff__arrow"}, {"aria-hidden", "true"}}, "\u2192");
                           h.el("span", {{"class", "history-diff__to"}}, historyVal(d.To));
                         });
                       }
                     });
                   }
                 });
               }
             });
           });
         });
         h.raw(web::TrustedHtml(
             "<script>document.getElementById('history-modal').showModal()</script>"));
       });
}

}  // namespace movantra::features::tco::components

namespace movantra::features::tco {

void ViewCarHistory(db::Conn& writer, const ProfileOfRequest& profileOf, http::Request& req,
                    http::ResponseWriter& w) {
  std::string carID = req.param("id");
  std::string profile = actingProfile(profileOf, req);
  if (carID.empty() || carRole(writer, profile, carID).empty()) {
    http::plainText(w, 404, "Not found");
    return;
  }
  auto events = listCarEvents(writer, carID, 200);
  auto chain = verifyEventChain(writer);
  bool intact = chain && chain->intact;
  ui::LocText text(i18n::FromCtx(req));
  auto html = web::render([&](web::Html& h) { components::CarHistoryModal(h, text, intact, events); });
  web::SSE sse(w);
  if (auto r = sse.patch_elements(html, {.selector = "body", .mode = web::Mode::Prepend}); !r)
    log::Debug("§38 history modal patch", {{"error", r.error()}});
}

http::Handler ViewCarHistoryHandler(db::Conn& writer, ProfileOfRequest profileOf) {
  return [&writer, profileOf = std::move(profileOf)](http::Request& req, http::ResponseWriter& w) {
    ViewCarHistory(writer, profileOf, req, w);
  };
}

}  // namespace movantra::features::tco
