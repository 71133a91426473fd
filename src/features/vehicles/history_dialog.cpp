/*
 * Builds the change-history dialog of a vehicle and sends it to the browser. ViewCarHistory checks
 * the caller's role first, then loads the events and the result of the chain check, renders the
 * dialog to a string and sends it as one patch. CarHistoryModal writes the markup and leaves the
 * wording to the small history helpers, which turn verbs, entities, columns and stored JSON values
 * into text. Nothing is kept between requests.
 */
#include "features/vehicles/history_dialog.hpp"

#include <cmath>
#include <ctime>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "features/ledger/audit.hpp"
#include "features/ledger/queries.hpp"
#include "i18n/format.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "ui/ui.hpp"
#include "views/format.hpp"
#include "web/ds.hpp"
#include "web/sse.hpp"
#include "web/widgets.hpp"

namespace movantra::features::vehicles {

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
  // tm counts months from 0 and years from 1900: 1 March 2026 arrives as tm_mon 2 and tm_year 126.
  return fmt::format("{:02d}.{:02d}.{:04d} \u00b7 {:02d}:{:02d}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                     tm.tm_hour, tm.tm_min);
}

std::string historyTime(const i18n::Localizer& loc, model::Time at) {
  std::time_t secs = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  std::tm tm{};
  // localtime_r fills the local tm, so concurrent requests do not share a buffer as they would
  // with localtime.
  localtime_r(&secs, &tm);
  std::chrono::year_month_day d{std::chrono::year(tm.tm_year + 1900), std::chrono::month(unsigned(tm.tm_mon + 1)),
                                std::chrono::day(unsigned(tm.tm_mday))};
  return fmt::format("{} \u00b7 {:02d}:{:02d}", i18n::Formatter(loc.locale()).Date(d), tm.tm_hour, tm.tm_min);
}

std::string historyVal(std::string_view v) { return v.empty() ? "\u2013" : std::string(v); }

std::string historyFieldLabel(const web::Text& t, const ledger::FieldChange& d) {
  if (d.Name.empty()) return d.Field;
  std::string key = "history.field." + d.Name;
  std::string label = t.T(key);
  // A label equal to its key means the catalogue has no entry; the reader then sees the column's
  // own text instead of a raw key.
  return label == key ? d.Field : label;
}

namespace {

// Matches parts of the name, case-sensitively: "price" also hits "purchase_price", and "code" hits
// "postcode".
bool fieldHas(std::string_view field, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    if (field.find(p) != std::string_view::npos) return true;
  return false;
}

// "2023-03-15", "2023-03-15T00:00:00Z" or "2023-03-15 10:00:00": the date.
std::optional<std::chrono::year_month_day> storedDate(std::string_view s) {
  // The length test must come first, since the lines below index up to s[9]. What follows the
  // separator is not looked at, so a time of day or zone is dropped without conversion.
  if (s.size() < 10 || (s.size() > 10 && s[10] != 'T' && s[10] != ' ')) return std::nullopt;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  if (s[4] != '-' || s[7] != '-') return std::nullopt;
  auto num = [&](int at, int n) {
    int v = 0;
    for (int i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  std::chrono::year_month_day d{std::chrono::year(num(0, 4)), std::chrono::month(unsigned(num(5, 2))),
                                std::chrono::day(unsigned(num(8, 2)))};
  // Digits alone do not make a date: 2023-02-30 passes the checks above and is turned away here.
  return d.ok() ? std::optional(d) : std::nullopt;
}

}  // namespace

// Falls back to shown for whatever has no form of its own: missing or unreadable JSON, null,
// booleans, arrays, objects and plain texts. The field steers numbers only; a string that reads as
// a date is formatted as one under any column.
std::string historyValueText(const i18n::Localizer& loc, std::string_view field, std::string_view json,
                             std::string_view shown) {
  if (json.empty()) return historyVal(shown);
  auto v = nlohmann::json::parse(json, nullptr, false);
  if (v.is_discarded() || v.is_null()) return historyVal(shown);
  if (v.is_string()) {
    if (auto d = storedDate(v.get_ref<const std::string&>())) return i18n::Formatter(loc.locale()).Date(*d);
    return historyVal(shown);
  }
  // Numbers that name something are not grouped, so a model_year of 2023 stays as stored. "id" is
  // compared whole because as a part it would also match a column such as "width".
  if (!v.is_number() || fieldHas(field, {"year", "_id", "code", "zip", "plz"}) || field == "id") return historyVal(shown);
  double x = v.get<double>();
  if (!std::isfinite(x)) return historyVal(shown);
  if (fieldHas(field, {"amount", "price", "value", "cost", "chf", "fee", "tax"}) && x != std::trunc(x))
    return views::formatCHF(loc, x, 2);
  // Whole numbers lose their decimals: 1500.0 is passed on as 1500. Below 1e15 a double still
  // holds every integer exactly and the cast fits int64_t; larger ones take the two-decimal form
  // below.
  if (x == std::trunc(x) && std::fabs(x) < 1e15) return views::formatThousands(loc, static_cast<int64_t>(x));
  return views::formatCHF(loc, x, 2);
}

void CarHistoryModal(web::Html& h, const web::Text& t, bool intact, const std::vector<ledger::CarEvent>& events) {
  auto* lt = dynamic_cast<const ui::LocText*>(&t);
  // Labels come from t, but dates and numbers need a localizer. A Text that is not a LocText gets
  // a default one, so its numbers may follow another language than its labels.
  const i18n::Localizer loc = lt ? lt->localizer() : i18n::Localizer();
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
             // ViewCarHistory checks the chain without naming a car, so the badge speaks for the
             // chain, while the count is of the events passed in.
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
               // Leaves the form-body block only; the closing tags and the script that opens the
               // dialog are still written.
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
                     h.el("time", {{"class", "history-item__time"}}, historyTime(loc, ev.At));
                   });
                   h.el("div", {{"class", "history-item__actor"}}, historyActor(t, ev.ActorName));
                   if (!ev.Diff.empty()) {
                     h.el("ul", {{"class", "history-diff"}}, [&] {
                       for (const auto& d : ev.Diff) {
                         h.el("li", {{"class", "history-diff__row"}}, [&] {
                           h.el("span", {{"class", "history-diff__field"}}, historyFieldLabel(t, d));
                           h.el("span", {{"class", "history-diff__from"}},
                                historyValueText(loc, d.Name, d.FromJSON, d.From));
                           h.el("span", {{"class", "history-diff__arrow"}, {"aria-hidden", "true"}}, "\u2192");
                           h.el("span", {{"class", "history-diff__to"}}, historyValueText(loc, d.Name, d.ToJSON, d.To));
                         });
                       }
                     });
                   }
                 });
               }
             });
           });
         });
         // A dialog element inserted like this stays closed until showModal is called. The script
         // sits last inside it, so the element already exists when it runs; the id must match the
         // one given to ModalAttrs.
         h.raw(web::TrustedHtml(
             "<script>document.getElementById('history-modal').showModal()</script>"));
       });
}

}  // namespace movantra::features::vehicles

namespace movantra::features::vehicles {

void ViewCarHistory(db::Conn& writer, const ledger::ProfileOfRequest& profileOf, http::Request& req,
                    http::ResponseWriter& w) {
  std::string carID = req.param("id");
  std::string profile = ledger::actingProfile(profileOf, req);
  // A missing id and a missing role get the same answer, so the reply does not tell whether the
  // vehicle exists. No history is read before this point.
  if (carID.empty() || ledger::carRole(writer, profile, carID).empty()) {
    http::plainText(w, 404, "Not found");
    return;
  }
  auto events = ledger::listCarEvents(writer, carID, 200);
  auto chain = ledger::verifyEventChain(writer);
  // A check that could not be completed shows as a broken chain, not as an intact one.
  bool intact = chain && chain->intact;
  ui::LocText text(i18n::FromCtx(req));
  auto html = web::render([&](web::Html& h) { vehicles::CarHistoryModal(h, text, intact, events); });
  web::SSE sse(w);
  if (auto r = sse.patch_elements(html, {.selector = "body", .mode = web::Mode::Prepend}); !r)
    log::Debug("§38 history modal patch", {{"error", r.error()}});
}

http::Handler ViewCarHistoryHandler(db::Conn& writer, ledger::ProfileOfRequest profileOf) {
  // The handler outlives this call, so it owns profileOf, while writer is held by reference.
  return [&writer, profileOf = std::move(profileOf)](http::Request& req, http::ResponseWriter& w) {
    ViewCarHistory(writer, profileOf, req, w);
  };
}

}  // namespace movantra::features::vehicles
