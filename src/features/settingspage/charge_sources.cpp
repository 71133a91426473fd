// The charge-source form posts: add, change and delete a source of the
// acting profile. Every statement is bound to that profile, so an id of
// another profile (or none at all) changes nothing and still redirects.
#include <charconv>
#include <cmath>

#include "auth/routes.hpp"
#include "core/text.hpp"
#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/queries.hpp"
#include "features/settingspage/handlers.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"

namespace movantra::features::settingspage {
namespace {

struct ChargeSourceForm {
  std::string label;
  double price = 0;
};

// A price in the plain decimal form with a point ("0.35"); a decimal comma,
// trailing text and values that are not finite do not parse.
std::optional<double> parsePrice(std::string_view s) {
  s = trimSpace(s);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The label and price of an add or update, or nullopt after answering 400.
std::optional<ChargeSourceForm> readChargeSource(const http::Request& req, http::ResponseWriter& w) {
  ChargeSourceForm f{std::string(trimSpace(auth::formValue(req, "label")))};
  auto price = parsePrice(auth::formValue(req, "chf_per_kwh"));
  if (f.label.empty() || !price || *price < 0) {
    http::plainText(w, 400, i18n::FromCtx(req).T("err.charge_source_required"));
    return std::nullopt;
  }
  f.price = *price;
  return f;
}

void backToSettings(http::ResponseWriter& w) {
  w.header().set("Location", "/settings");
  w.writeHeader(303);
}

}  // namespace

Result<std::vector<model::ChargeSource>> Handlers::listChargeSources(std::string_view profile) const {
  return ledger::NewQueries(*d_.db).ListChargeSources(profile);
}

void Handlers::AddChargeSource(http::Request& req, http::ResponseWriter& w) const {
  auto f = readChargeSource(req, w);
  if (!f) return;
  if (auto r = d_.db->exec("INSERT INTO charge_sources (id, profile_id, label, chf_per_kwh) VALUES (?, ?, ?, ?)",
                           newULID(), profileID(req), f->label, f->price);
      !r) {
    log::Error("failed to add charge source", {{"error", r.error()}});
    return http::plainText(w, 500, ledger::writeFailureText(req, r.error()));
  }
  backToSettings(w);
}

void Handlers::UpdateChargeSource(http::Request& req, http::ResponseWriter& w) const {
  const std::string id = req.param("id");
  auto f = readChargeSource(req, w);
  if (!f) return;
  if (auto r = d_.db->exec("UPDATE charge_sources SET label = ?, chf_per_kwh = ? WHERE id = ? AND profile_id = ?",
                           f->label, f->price, id, profileID(req));
      !r) {
    log::Error("failed to update charge source", {{"error", r.error()}, {"id", id}});
    return http::plainText(w, 500, ledger::writeFailureText(req, r.error()));
  }
  backToSettings(w);
}

void Handlers::DeleteChargeSource(http::Request& req, http::ResponseWriter& w) const {
  const std::string id = req.param("id");
  if (auto r = d_.db->exec("DELETE FROM charge_sources WHERE id = ? AND profile_id = ?", id, profileID(req)); !r) {
    log::Error("failed to delete charge source", {{"error", r.error()}, {"id", id}});
    return http::plainText(w, 500, ledger::writeFailureText(req, r.error()));
  }
  backToSettings(w);
}

}  // namespace movantra::features::settingspage
