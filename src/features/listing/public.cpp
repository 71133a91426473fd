/*
 * Supplies the public listing pages with a vehicle's visits, value curve and data sheet, and
 * relays a buyer's inquiry to the seller by mail. A POST passes the same-origin check and the body
 * limit; then the relay checks the form, finds the seller, asks the InquiryGate for a place and
 * sends through sendAndWait, which turns the mailer's callback into a plain return value. The gate
 * comes after the form and target checks, so a refused form uses up none of the listing's hourly
 * share.
 */
#include "features/listing/public.hpp"

#include <condition_variable>
#include <iterator>
#include <mutex>

#include "core/text.hpp"
#include "db/db.hpp"
#include "features/ledger/queries.hpp"
#include "features/refdata/lookup.hpp"
#include "features/reports/report.hpp"
#include "i18n/i18n.hpp"
#include "i18n/locale.hpp"
#include "log/log.hpp"
#include "web/signals.hpp"

namespace movantra::features::listing {

namespace {

// Characters of UTF-8 text (bytes that start a character).
size_t charCount(std::string_view s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: "Zürich" is 7 bytes but counts 6.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// A urlencoded form body has the syntax of a query string, so the query reader serves for it.
std::string field(const http::Request& req, std::string_view name) {
  return std::string(trimSpace(web::queryParam(req.body, name)));
}

}  // namespace

std::vector<double> listingValueSeries(const model::CarAnalysis& a) {
  std::vector<double> out;
  static const i18n::Localizer bare;
  // Just the Y values leave this function, so the localizer needs no language.
  auto curve = reports::buildReportCurve(bare, a, model::now());
  // A single point makes no curve.
  if (!curve || curve->Points.size() < 2) return out;
  for (const auto& p : curve->Points) out.push_back(p.Y);
  return out;
}

showcase::ListingData publicListingData(db::Conn& db, std::string_view carID) {
  showcase::ListingData out;
  std::optional<model::CarAnalysis> a;
  // The analysis is moved out of the transaction, so the curve and the data sheet are worked out
  // after it has ended.
  auto r = ledger::Queries(db).readTx([&](ledger::Queries& tx) -> Result<void> {
    auto got = MOVANTRA_TRY(tx.getCarWithAnalysisInTx(carID));
    a = std::move(got);
    return ok();
  });
  if (!r || !a) return out;
  out.Visits = a->ServiceVisits;
  out.ValueSeries = listingValueSeries(*a);
  out.Sheet = refdata::resolveSheet(a->Car.TypeApproval, a->Car.VIN);
  return out;
}

showcase::ListingDataFn ListingDataOf(std::shared_ptr<db::Pool> reader) {
  // The page's own handle is the fallback when no read pool was given.
  return [reader](db::Conn& db, std::string_view carID) {
    return reader ? publicListingData(*reader, carID) : publicListingData(db, carID);
  };
}

// Expired times are dropped from the front first; an entry exactly one hour old no longer counts.
// With a share of 50 used up between 10:00 and 10:20, an inquiry at 10:30 is held, and the place
// taken at 10:00 is free again at 11:00. The place is taken before the mail is sent, so an inquiry
// that then fails has still used it.
bool InquiryGate::admit(std::string_view token, Time now) {
  std::lock_guard lock(mu_);
  // The map's transparent comparison finds a string_view without building a string; one is built
  // just for a new token.
  auto it = counts_.find(token);
  if (it == counts_.end()) it = counts_.emplace(std::string(token), Counts{}).first;
  Counts& c = it->second;
  while (!c.sent.empty() && c.sent.front() <= now - std::chrono::hours(1)) c.sent.pop_front();
  while (!c.held.empty() && c.held.front() <= now - std::chrono::hours(24)) c.held.pop_front();
  if (std::ssize(c.sent) < perHour_) {
    c.sent.push_back(now);
    return true;
  }
  c.held.push_back(now);
  return false;
}

int64_t InquiryGate::heldBack(std::string_view token, Time now) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(token);
  if (it == counts_.end()) return 0;
  int64_t n = 0;
  // Being const, this cannot trim the deque as admit does, so it skips the expired entries while
  // counting.
  for (auto t : it->second.held) n += t > now - std::chrono::hours(24);
  return n;
}

void InquiryGate::failed(std::string_view token, Failure f) {
  std::lock_guard lock(mu_);
  auto it = counts_.find(token);
  if (it == counts_.end()) it = counts_.emplace(std::string(token), Counts{}).first;
  // Replaces the listing's previous failure; no list is kept.
  it->second.failure = std::move(f);
}

std::optional<InquiryGate::Failure> InquiryGate::lastFailure(std::string_view token) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(token);
  if (it == counts_.end()) return std::nullopt;
  // A copy made under the lock, so the caller can read it while the relay records another.
  return it->second.failure;
}

void relayListingInquiry(http::ResponseWriter& w, const http::Request& req, db::Conn& db, const SendFn& send,
                         std::string_view base, std::string_view token, InquiryGate& gate) {
  const std::string page = std::string(base) + "/verkauf/" + std::string(token);
  auto seeOther = [&](std::string_view outcome = "?sent=1") {
    w.header().set("Location", page + std::string(outcome));
    // 303 makes the browser fetch the page with GET, so reloading it does not post the inquiry
    // again.
    w.writeHeader(303);
  };
  // A filled trap field is a robot: thank it and do nothing.
  if (!field(req, "website").empty()) return seeOther();
  const std::string name = field(req, "name");
  const std::string from = field(req, "email");
  const std::string message = field(req, "message");
  // The form's own limits, and an address that can stand in a Reply-To
  // header as it is.
  if (name.empty() || charCount(name) > kInquiryNameChars || charCount(from) > kInquiryEmailChars ||
      !email::headerSafeAddress(from) || message.empty())
    return http::plainText(w, 400, "missing or invalid fields");
  auto target = showcase::ListingContactTarget(db, token);
  if (!target) {
    // Without a mail server no inquiry would reach anybody.
    if (!showcase::inquiryMailConfigured(db)) return http::plainText(w, 503, "Service Unavailable");
    return http::plainText(w, 404, "404 page not found");
  }
  // Without a mail server, a sender it may use, or the seller's address, the
  // inquiry would reach nobody.
  if (showcase::inquiryFormBlock(db, target->Address) != showcase::InquiryBlock::None) {
    log::Warn("listing inquiry: not relayed, no mail server with a usable sender address or no seller address",
              {{"token", std::string(token)}});
    return http::plainText(w, 503, "Service Unavailable");
  }
  // Over the listing's hourly share the buyer learns that the inquiry was
  // not passed on, rather than being thanked for it.
  if (!gate.admit(token, std::chrono::system_clock::now())) {
    log::Warn("listing inquiry: hourly share used up, held back", {{"token", std::string(token)}});
    return seeOther("?busy=1");
  }
  // The seller's language, whatever the buyer's browser asks for.
  const i18n::Localizer loc = i18n::NewLocalizer(i18n::ResolveLocale(db, target->OwnerProfileID, ""));
  email::Message m;
  m.To = target->Address;
  // The seller's answer goes straight to the buyer.
  m.ReplyTo = from;
  m.OwnCap = true;
  m.Subject = loc.Tf("listing.inquiry.mail_subject", {{"Title", target->Title}});
  // An overlong message is cut to 2000 bytes, whereas an overlong name or address is refused with
  // 400.
  m.Text = loc.Tf("listing.inquiry.mail_body", {{"Title", target->Title},
                                                {"Name", name},
                                                {"Email", from},
                                                {"Message", std::string(email::cutUTF8(message, kInquiryMessageBytes))}});
  Relayed r = send(m);
  // Still queued after the wait counts as success for the buyer, since nothing has failed so far.
  if (r.status == email::kStatusSent || r.status == kRelayQueued) return seeOther();
  // The buyer learns that the message did not reach the seller, and the
  // seller's sell dialog tells why.
  log::Warn("listing inquiry: not passed on",
            {{"status", r.status}, {"error", r.error}, {"token", std::string(token)}});
  gate.failed(token, {std::chrono::system_clock::now(), r.status, r.error});
  seeOther("?failed=1");
}

namespace {

// The outcome of one message, written by the mailer's worker: a Notice the
// worker drops unanswered (a message dropped after Close) counts as dropped.
struct OutcomeSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Relayed> got;
  void set(Relayed r) {
    {
      std::lock_guard lock(mu);
      // The first outcome stands: the Notice's destructor also runs after a normal report, and its
      // "dropped" must not replace that.
      if (!got) got = std::move(r);
    }
    cv.notify_all();
  }
};
struct Notice {
  explicit Notice(std::shared_ptr<OutcomeSlot> s) : slot(std::move(s)) {}
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;
  ~Notice() { slot->set({std::string(kRelayDropped), ""}); }
  std::shared_ptr<OutcomeSlot> slot;
};

}  // namespace

Relayed sendAndWait(email::Mailer& mail, const email::Message& m, Duration limit) {
  // Shared with the callback, so a report that comes after the time limit still finds the slot
  // alive.
  auto slot = std::make_shared<OutcomeSlot>();
  auto notice = std::make_shared<Notice>(slot);
  auto r = mail.Send(m, email::Mailer::Report([notice](std::string_view status, const std::string& error) {
                       notice->slot->set({std::string(status), error});
                     }));
  // Gives up this function's own reference. Otherwise the Notice would survive a message the
  // mailer drops, and the wait would run to its limit instead of ending with "dropped".
  notice.reset();
  if (!r) return {std::string(email::kStatusFailed), r.error().message};
  std::unique_lock lock(slot->mu);
  // The predicate also covers an outcome set before the wait began, and spurious wakeups.
  slot->cv.wait_for(lock, limit, [&] { return slot->got.has_value(); });
  return slot->got.value_or(Relayed{std::string(kRelayQueued), ""});
}

http::Handler ListingInquiryHandler(InquiryDeps deps) {
  // Must happen before deps becomes const and shared, as each request dereferences the gate.
  if (!deps.gate) deps.gate = std::make_shared<InquiryGate>();
  auto d = std::make_shared<const InquiryDeps>(std::move(deps));
  http::Handler relay = [d](http::Request& req, http::ResponseWriter& w) {
    if (req.body.size() > kInquiryBodyBytes) return http::plainText(w, 413, "Request Entity Too Large");
    SendFn send = [d](const email::Message& m) -> Relayed {
      if (!d->mail) return {std::string(email::kStatusFailed), "no mailer"};
      return sendAndWait(*d->mail, m, kInquiryOutcomeWait);
    };
    // The empty base makes the redirect a path on this server, such as "/verkauf/abc?sent=1".
    relayListingInquiry(w, req, *d->db, send, "", req.param("token"), *d->gate);
  };
  return http::SameOrigin(d->origins)(std::move(relay));
}

}  // namespace movantra::features::listing
