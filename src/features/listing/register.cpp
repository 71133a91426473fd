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
  auto cmds = std::make_shared<const ListingCommands>(s.commands(), s.publicBaseURL);
  r.api("POST", "/cars/{id}/listing", ledger::bindHandler(cmds, &ListingCommands::SaveListing));
  r.api("POST", "/cars/{id}/listing/withdraw", ledger::bindHandler(cmds, &ListingCommands::WithdrawListing));
  r.api("POST", "/cars/{id}/listing/sold", ledger::bindHandler(cmds, &ListingCommands::MarkListingSold));
  r.api("POST", "/cars/{id}/listing/grant", ledger::bindHandler(cmds, &ListingCommands::CreateListingGrant));
  r.api("POST", "/cars/{id}/listing/grant/{grantID}/revoke",
        ledger::bindHandler(cmds, &ListingCommands::RevokeListingGrant));
  r.api("POST", "/cars/{id}/listing/show", ledger::bindHandler(cmds, &ListingCommands::ShowSellModal));
  // The public listing pages, their sections from the cost analysis read
  // through the pool.
  auto pages = std::make_shared<const showcase::Handlers>(s.writer, s.notFoundPage, ListingDataOf(s.reader),
                                                          s.publicBaseURL);
  r.route(ledger::Place::PublicPage, "GET", "/verkauf/{token}",
          [pages](http::Request& req, http::ResponseWriter& w) { pages->Listing(req, w); });
  r.route(ledger::Place::PublicPage, "GET", "/vorschau/{token}",
          [pages](http::Request& req, http::ResponseWriter& w) { pages->GrantPreview(req, w); });
  r.route(ledger::Place::PublicPage, "GET", "/verkauf/{token}/c/{carID}/photo/{docID}/{variant}",
          [pages](http::Request& req, http::ResponseWriter& w) { pages->ListingPhoto(req, w); });
  // The buyer's inquiry, mailed through the mailer's queue: outside the
  // application group, six per minute per client address.
  http::OriginPolicy origins;
  if (auto o = http::urlOrigin(s.publicBaseURL); !o.empty()) origins.origins.push_back(o);
  r.route(ledger::Place::Root, "POST", "/verkauf/{token}/inquiry",
          ListingInquiryHandler({.db = s.writer, .mail = s.mailer, .origins = origins, .gate = inquiries}),
          {.limiter = http::LimitBy(6, std::chrono::seconds(60), http::KeyByRemoteIP)});
}

}  // namespace movantra::features::listing
