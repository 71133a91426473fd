// The expense statement command, its pricing and the helpers of its
// dialogs.
#include "features/trips/statement.hpp"

#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <utf8proc.h>

#include "db/db.hpp"
#include "features/ledger/queries.hpp"
#include "features/ledger/rows.hpp"
#include "features/trips/trips.hpp"
#include "http/download.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "web/signals.hpp"

namespace movantra::features::trips {

// Looks up the texts in the reader's language beforehand, so the PDF code needs no localizer. The
// initializers have to stay in the order in which StatementLabels declares its members.
StatementLabels statementLabelsFor(const i18n::Localizer& loc) {
  return {.Title = loc.T("statement.title"),
          .BillTo = loc.T("statement.for"),
          .Period = loc.T("statement.period"),
          .DateCol = loc.T("table.th.date"),
          .RouteCol = loc.T("cardetail.fahrten.th_route"),
          .KmCol = loc.T("statement.km"),
          .RateCol = loc.T("statement.rate"),
          .AmountCol = loc.T("trip.field.distance_amount"),
          .Total = loc.T("statement.total"),
          .Footer = loc.T("statement.footer")};
}

StatementLine priceTrip(const StatementTrip& t, int64_t clientDefaultRp) {
  StatementLine l;
  l.Date = t.StartedAt;
  // A recorded distance wins even when it is 0: with readings 100 and 150 beside it, the line
  // still has 0 km.
  if (t.DistanceKm) l.Km = *t.DistanceKm;
  else if (t.StartOdometer && t.EndOdometer && *t.EndOdometer >= *t.StartOdometer)
    l.Km = static_cast<double>(*t.EndOdometer - *t.StartOdometer);
  // A rate of 0 counts as no rate, so it cannot make a trip free of charge. At 75 Rappen, 12.5 km
  // come to 937.5, which is rounded to 938.
  l.RateRp = t.RateRpPerKm && *t.RateRpPerKm > 0 ? *t.RateRpPerKm : clientDefaultRp;
  // std::llround rounds halves away from zero.
  l.AmtRp = static_cast<int64_t>(std::llround(static_cast<double>(l.RateRp) * l.Km));
  // With both labels empty the route stays empty, and the PDF prints a dash for it.
  if (!t.FromLabel.empty() && !t.ToLabel.empty()) l.Route = t.FromLabel + " \u2013 " + t.ToLabel;
  else l.Route = t.FromLabel.empty() ? t.ToLabel : t.FromLabel;
  return l;
}

std::string slugify(std::string_view raw) {
  // Letters with a plain spelling take it first (ü: ue, é: e), as in the
  // names of downloads; the rest of what is no ASCII letter or digit drops.
  std::string folded;
  for (size_t i = 0; i < raw.size();) {
    // A character is its first byte plus the continuation bytes (10xxxxxx) after it, so asciiFold
    // gets whole characters.
    size_t n = 1;
    while (i + n < raw.size() && (static_cast<unsigned char>(raw[i + n]) & 0xC0) == 0x80) ++n;
    std::string_view c = raw.substr(i, n);
    std::string ascii = static_cast<unsigned char>(c[0]) < 0x80 ? std::string(c) : http::asciiFold(c);
    // An underscore given for some other character is swapped back for that character, which the
    // second pass drops. Left as it is, it would turn into a "-" there.
    folded += ascii == "_" && c != "_" ? std::string(c) : ascii;
    i += n;
  }
  const std::string_view name = folded;
  std::string out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(name.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Moving on by a single byte keeps the loop going forward and picks up again at the next valid
    // character.
    if (n <= 0) {  // a byte that is no character is dropped
      ++p;
      --left;
      continue;
    }
    p += n;
    left -= n;
    cp = utf8proc_tolower(cp);
    // Each separator gives its own "-", and runs are not merged: "Müller & Co." becomes
    // "mueller--co", as the "&" drops out between two blanks.
    if (cp == ' ' || cp == '-' || cp == '_') out += '-';
    else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) out += static_cast<char>(cp);
  }
  auto a = out.find_first_not_of('-');
  if (a == std::string::npos) return "kunde";
  auto b = out.find_last_not_of('-');
  return out.substr(a, b - a + 1);
}

std::vector<model::TripClient> tripClientsFor(db::Conn& db, std::string_view profileID) {
  auto r = ledger::Queries(db).getTripClients(profileID);
  if (!r) {
    // A failure is only logged, so to the caller it looks like a profile without clients.
    log::Warn("failed to list trip clients", {{"error", r.error()}});
    return {};
  }
  return std::move(*r);
}

std::pair<std::string, std::string> statementDefaultRange() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 prints as 03. On the first of a
  // month both dates are equal, which IssueStatement accepts as a range of one day.
  return {fmt::format("{:04}-{:02}-01", tm.tm_year + 1900, tm.tm_mon + 1),
          fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)};
}

std::string groupThousands(uint64_t n) {
  std::string d = std::to_string(n);
  if (d.size() < 4) return d;
  std::string out;
  for (size_t i = 0; i < d.size(); ++i) {
    // A mark goes before a digit when the digits left, this one included, are a multiple of three:
    // with 1234567 that is at i = 1 and i = 4.
    if (i > 0 && (d.size() - i) % 3 == 0) out += '\'';
    out += d[i];
  }
  return out;
}

std::string chfAmount(int64_t rp) {
  std::string out;
  // Negating as unsigned also works for the smallest int64_t, whose positive value does not fit
  // the signed type. The sign is written separately because -5 has 0 whole francs, which would
  // lose it.
  uint64_t a = rp < 0 ? uint64_t(0) - static_cast<uint64_t>(rp) : static_cast<uint64_t>(rp);
  if (rp < 0) out += '-';
  out += groupThousands(a / 100);
  out += fmt::format(".{:02}", a % 100);
  return out;
}

std::string statementRateLabel(const model::TripClient& c) {
  return fmt::format("{:.2f}/km", static_cast<double>(c.DefaultRateRpPerKm) / 100);
}

// ---- the command

namespace {

std::string formValue(const http::Request& req, std::string_view name) { return web::queryParam(req.body, name); }

}  // namespace

// Bills a client's open trips: it picks and prices them, marks them billed, renders the PDF,
// commits and only then sends the file. Rendering before the commit means that a failed PDF leaves
// the trips open.
void TripCommands::IssueStatement(http::Request& req, http::ResponseWriter& w) const {
  std::string profile = actingProfileID(req);
  auto client = ledger::Queries(*cmds_.writer).GetTripClient(formValue(req, "client_id"));
  // Another profile's client gets the same answer as one that cannot be read, so the reply does
  // not tell them apart.
  if (!client || client->OwnerProfileID != profile) return http::plainText(w, 404, "Client not found");
  auto from = ledger::parseISODate(formValue(req, "from"));
  auto to = ledger::parseISODate(formValue(req, "to"));
  if (!from || !to || *to < *from) return http::plainText(w, 400, "Invalid date range");

  // This writes the whole answer, so the caller has to return straight after it.
  auto internalError = [&](std::string_view msg, const Error& err) {
    log::Error(msg, {{"error", err}});
    http::plainText(w, 500, ledger::writeFailureText(req, err));
  };
  // The writer's own transaction: a browser that goes away does not cancel
  // it. Every way out without the commit rolls it back.
  auto tx = cmds_.writer->begin();
  if (!tx) return internalError("failed to begin statement", tx.error());

  StatementDoc doc;
  doc.Client = *client;
  doc.IssuerName = opts_.profileName ? opts_.profileName(req) : std::string();
  doc.From = *from;
  doc.To = *to;
  doc.Currency = client->Currency;
  doc.Labels = statementLabelsFor(i18n::FromCtx(req));
  std::vector<std::string> ids;
  // The start alone decides whether a trip belongs to the period. The upper bound is the day after
  // the last one, exclusive, so trips that start during the last day still count.
  auto picked = ledger::rows::each(
      tx->query("SELECT id, started_at, distance_km, start_odometer, end_odometer, from_label, to_label, "
                "rate_rp_per_km FROM trips WHERE owner_profile_id = ? AND client_id = ? AND billable = 1 "
                "AND billed_at IS NULL AND ended_at IS NOT NULL AND started_at >= ? AND started_at < ? "
                "ORDER BY started_at ASC",
                profile, client->ID, ledger::dbTime(*from), ledger::dbTime(*to + std::chrono::days(1))),
      "select statement trips", "scan statement trip", [&](const db::Rows& r) -> Result<void> {
        // The columns are taken one after another, so these reads must keep the order of the
        // SELECT list.
        ledger::rows::Cols k(r);
        StatementTrip t;
        t.ID = k.text();
        auto started = MOVANTRA_TRY(k.time());
        t.StartedAt = started;
        t.DistanceKm = k.optReal();
        t.StartOdometer = k.optInteger();
        t.EndOdometer = k.optInteger();
        t.FromLabel = k.optText().value_or("");
        t.ToLabel = k.optText().value_or("");
        t.RateRpPerKm = k.optInteger();
        auto line = priceTrip(t, client->DefaultRateRpPerKm);
        doc.TotalKm += line.Km;
        // Adding the rounded amounts makes the total match the printed column: two lines of 937.5
        // give 1876, not 1875. Both sums are taken before the line is moved away.
        doc.TotalRp += line.AmtRp;
        doc.Lines.push_back(std::move(line));
        ids.emplace_back(t.ID);
        return ok();
      });
  if (!picked) return internalError("failed to select statement trips", picked.error());
  // Past this point there is at least one id, which the IN list and ids.front() below rely on.
  if (doc.Lines.empty()) return http::plainText(w, 422, i18n::T(req, "err.statement.no_open_trips"));

  std::string in = "(" + ledger::placeholders(ids.size()) + ")";
  std::vector<db::Value> idArgs(ids.begin(), ids.end());
  if (auto r = tx->execValues("UPDATE trips SET billed_at = CURRENT_TIMESTAMP WHERE id IN " + in, idArgs); !r)
    return internalError("failed to mark trips billed", r.error());
  // The database chose the time, and one UPDATE stamped the picked trips, so the first id is
  // enough to learn it. It is needed below to undo exactly this billing.
  auto billedAt = tx->queryValue<std::string>("SELECT billed_at FROM trips WHERE id = ?", ids.front());
  if (!billedAt) return internalError("failed to read billing time", billedAt.error());

  auto pdf = renderStatementPDF(doc);
  if (!pdf) {
    log::Error("failed to render statement pdf", {{"error", pdf.error()}});
    return http::plainText(w, 500, "Internal server error");
  }
  if (auto r = tx->commit(); !r) return internalError("failed to commit statement", r.error());

  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition",
                 fmt::format("attachment; filename=\"spesenabrechnung-{}-{}.pdf\"", slugify(client->Name),
                             formValue(req, "to")));
  w.header().set("Content-Length", std::to_string(pdf->size()));
  // The statement is kept nowhere but in this answer: when it cannot reach
  // the browser, the same trips are open again, so it can be issued anew.
  if (w.peerGone() || w.write(*pdf) < pdf->size()) {
    log::Error("failed to write statement pdf", {{"error", "client gone"}});
    // The time comes first to match the order of the placeholders. Comparing it leaves a trip
    // alone if its stamp has changed since.
    std::vector<db::Value> args{db::Value(*billedAt)};
    args.insert(args.end(), idArgs.begin(), idArgs.end());
    if (auto r = cmds_.writer->execValues("UPDATE trips SET billed_at = NULL WHERE billed_at = ? AND id IN " + in, args);
        !r)
      log::Error("failed to reopen statement trips", {{"error", r.error()}});
    return;
  }
  // Reached only when the whole file was written, so reopened trips are not announced as billed.
  cmds_.publish("trip.billed", {});
}

void TripCommands::ShowClientEdit(http::Request& req, http::ResponseWriter& w) const {
  // The id in this path is a client's, though it travels in the field TripID.
  cmds_.openDialog(req, {.Type = "ui.client.edit", .TripID = req.param("id")});
  w.writeHeader(204);
}

}  // namespace movantra::features::trips
