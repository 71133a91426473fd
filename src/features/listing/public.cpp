#include "features/listing/public.hpp"

#include "core/text.hpp"
#include "db/db.hpp"
#include "features/ledger/queries.hpp"
#include "features/refdata/lookup.hpp"
#include "features/reports/report.hpp"
#include "i18n/i18n.hpp"
#include "i18n/locale.hpp"
#include "log/log.hpp"
#include "web/signals.hpp"

namespace movantra::features::tco {

namespace {

// Characters of UTF-8 text (bytes that start a character).
size_t charCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string field(const http::Request& req, std::string_view name) {
  return std::string(trimSpace(web::queryParam(req.body, name)));
}

}  // namespace

std::vector<double> listingValueSeries(const model::CarAnalysis& a) {
  std::vector<double> out;
  static const i18n::Localizer bare;
  auto curve = buildReportCurve(bare, a, model::now());
  if (!curve || curve->Points.size() < 2) return out;
  for (const auto& p : curve->Points) out.push_back(p.Y);
  return out;
}

showcase::ListingData publicListingData(db::Conn& db, std::string_view carID) {
  showcase::ListingData out;
  std::optional<model::CarAnalysis> a;
  auto r = Queries(db).readTx([&](Queries& tx) -> Result<void> {
    auto got = tx.getCarWithAnalysis(carID);
    if (!got) return std::unexpected(got.error());
    a = std::move(*got);
    return ok();
  });
  if (!r || !a) return out;
  out.Visits = a->ServiceVisits;
  out.ValueSeries = listingValueSeries(*a);
  out.Sheet = resolveSheet(a->Car.TypeApproval, a->Car.VIN);
  return out;
}

showcase::ListingDataFn ListingDataOf(std::shared_ptr<db::Pool> reader) {
  return [reader](db::Conn& db, std::string_view carID) {
    return reader ? publicListingData(*reader, carID) : publicListingData(db, carID);
  };
}

void relayListingInquiry(http::ResponseWriter& w, const http::Request& req, db::Conn& db, const SendFn& send,
                         std::string_view base, std::string_view token) {
  const std::string sent = std::string(base) + "/verkauf/" + std::string(token) + "?sent=1";
  auto seeOther = [&] {
    w.header().set("Location", sent);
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
  // Without a mail server, or a sender it may use, the inquiry would reach nobody.
  if (!showcase::inquiryMailConfigured(db)) {
    log::Warn("listing inquiry: not relayed, no mail server with a usable sender address is set up",
              {{"token", std::string(token)}});
    return http::plainText(w, 503, "Service Unavailable");
  }
  auto target = showcase::ListingContactTarget(db, token);
  if (!target) return http::plainText(w, 404, "404 page not found");
  // The seller's language, whatever the buyer's browser asks for.
  const i18n::Localizer loc = i18n::NewLocalizer(i18n::ResolveLocale(db, target->OwnerProfileID, ""));
  email::Message m;
  m.To = target->Address;
  m.ReplyTo = from;
  m.Subject = loc.Tf("listing.inquiry.mail_subject", {{"Title", target->Title}});
  m.Text = loc.Tf("listing.inquiry.mail_body", {{"Title", target->Title},
                                                {"Name", name},
                                                {"Email", from},
                                                {"Message", std::string(email::cutUTF8(message, kInquiryMessageBytes))}});
  if (auto r = send(m); !r)
    log::Warn("listing inquiry: send failed", {{"error", r.error()}, {"token", std::string(token)}});
  seeOther();
}

http::Handler ListingInquiryHandler(InquiryDeps deps) {
  auto d = std::make_shared<const InquiryDeps>(std::move(deps));
  http::Handler relay = [d](http::Request& req, http::ResponseWriter& w) {
    if (req.body.size() > kInquiryBodyBytes) return http::plainText(w, 413, "Request Entity Too Large");
    SendFn send = [d](const email::Message& m) -> Result<void> {
      if (!d->mail) return fail("no mailer");
      return d->mail->Send(m);
    };
    relayListingInquiry(w, req, *d->db, send, "", req.param("token"));
  };
  return http::SameOrigin(d->origins)(std::move(relay));
}

}  // namespace movantra::features::tco
