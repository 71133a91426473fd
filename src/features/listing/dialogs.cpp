/*
 * Renders the sell dialog when a tab's stream gets "ui.listing.sell". Each event reads the open
 * listing, the readiness checklist and the mail configuration afresh from the read pool, then asks
 * the inquiry gate what it remembers about the listing's public token, and hands everything to
 * SellModal. The gate is the one in memory that the inquiry relay writes to, so held-back and
 * failed inquiries appear here without a table of their own.
 */
#include "features/listing/dialogs.hpp"

#include <time.h>

#include "db/db.hpp"
#include "features/ledger/stream_text.hpp"
#include "features/listing/listing.hpp"
#include "features/listing/public.hpp"
#include "features/showcase/listing_view.hpp"
#include "features/showcase/og.hpp"
#include "features/listing/sell_modal.hpp"
#include "log/log.hpp"

namespace movantra::features::listing {
namespace {

// t on this machine's clock face.
std::chrono::local_seconds relayLocalTime(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm{};
  localtime_r(&secs, &tm);
  using namespace std::chrono;
  // tm counts years from 1900 and months from 0: tm_year 126 with tm_mon 0 is January 2026.
  return local_days{year{tm.tm_year + 1900} / month{unsigned(tm.tm_mon + 1)} / day{unsigned(tm.tm_mday)}} +
         hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

}  // namespace

void RegisterListingDialogs(live::UICatalogue& catalogue, ListingDialogDeps deps) {
  auto reader = deps.reader;
  catalogue.addDialog(
      "ui.listing.sell", "failed to render sell modal", model::Access::Owner,
      [reader, inquiries = deps.inquiries, base = std::string(showcase::publicBase(deps.publicBaseURL))](
          live::Stream& s, const model::Event& ev) -> std::optional<web::TrustedHtml> {
        if (!reader) return std::nullopt;
        auto listing = ListingForCar(*reader, ev.CarID);
        // Two layers: a failed read ends the dialog here, while a vehicle without an open listing
        // goes on and gets the form with its defaults.
        if (!listing) {
          log::Error("failed to load listing for sell modal", {{"error", listing.error()}, {"carID", ev.CarID}});
          return std::nullopt;
        }
        auto readiness = carReadiness(*reader, ev.CarID);
        listing::SellContext context;
        context.mailServer = showcase::inquiryMailConfigured(*reader);
        context.publicAddress = !base.empty();
        context.publicBaseURL = base;
        if (*listing && inquiries) {
          context.heldBack = inquiries->heldBack((*listing)->PublicToken, std::chrono::system_clock::now());
          if (auto f = inquiries->lastFailure((*listing)->PublicToken))
            context.lastFailure = listing::SellContext::RelayFailure{relayLocalTime(f->at), f->status, f->error};
        }
        auto loc = ledger::localizerOf(s);
        return web::render([&](web::Html& h) { listing::SellModal(h, loc, *listing, readiness, ev.CarID, context); });
      });
}

}  // namespace movantra::features::listing
