#include "features/listing/register.hpp"

#include <chrono>

#include "email/mailer.hpp"
#include "features/listing/commands.hpp"
#include "features/listing/dialogs.hpp"
#include "features/listing/public.hpp"
#include "features/showcase/handlers.hpp"
#include "http/middleware.hpp"
#include "http/ratelimit.hpp"
#include "live/live.hpp"

namespace movantra::features::listing {

void RegisterListing(ledger::Registry& r, const ledger::Services& s) {
  // The listings' hourly shares of inquiries: the relay counts them, the
  // sell dialog shows what was held back.
  auto inquiries = std::make_shared<InquiryGate>();
  RegisterListingDialogs(s.live->catalogue(),
                         {.reader = s.reader, .inquiries = inquiries, .publicBaseURL = s.publicBaseURL});
  // The commands and the sell dialog's opener, owner only.
  ListingCommands(s.commands(), s.publicBaseURL).addTo(r);
  // The public listing pages, their sections from the cost analysis read
  // through the pool.
  showcase::SetupListingRoutes(r, s.writer, s.notFoundPage, ListingDataOf(s.reader), s.publicBaseURL);
  // The buyer's inquiry, mailed through the mailer's queue: outside the
  // application group, six per minute per client address.
  http::OriginPolicy origins;
  if (auto o = http::urlOrigin(s.publicBaseURL); !o.empty()) origins.origins.push_back(o);
  r.route(ledger::Place::Root, "POST", "/verkauf/{token}/inquiry",
          ListingInquiryHandler({.db = s.writer, .mail = s.mailer, .origins = origins, .gate = inquiries}),
          {.limiter = http::LimitBy(6, std::chrono::seconds(60), http::KeyByRemoteIP)});
}

}  // namespace movantra::features::listing
