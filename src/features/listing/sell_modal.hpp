#pragma once
// The sell dialog (#sell-modal): the listing's price, what the public page
// shows, the contact, the preview links, the sale and the readiness
// checklist; and the box of one new preview link.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/listing/listing.hpp"
#include "i18n/i18n.hpp"
#include "model/listing.hpp"
#include "web/html.hpp"

namespace movantra::features::listing {

// The amount as the shortest plain decimal that reads back exactly:
// 24500, 24500.5, never an exponent.
std::string listingAmountText(double amount);

// The dialog's signals (JSON): from the open listing, or the defaults of a
// first listing.
std::string sellSignals(const std::optional<model::CarListing>& listing);
// The public address of a listing token, and of a preview grant: on the
// configured public address (PUBLIC_BASE_URL, Services::publicBaseURL) when
// one is set, else the path on this server.
std::string listingShareURL(std::string_view publicBaseURL, std::string_view token);
std::string listingPreviewURL(std::string_view publicBaseURL, std::string_view grantToken);

// What the sell dialog tells besides the listing: whether a mail server is
// set up for the contact form, whether a public address is configured (and
// which, for the link), and how many buyer inquiries were held back lately.
struct SellContext {
  bool mailServer = true;
  bool publicAddress = true;
  int64_t heldBack = 0;
  std::string publicBaseURL;
  // The last buyer inquiry that could not be passed on: when (local time)
  // and the delivery log's status and error.
  struct RelayFailure {
    std::chrono::local_seconds at;
    std::string status, error;
  };
  std::optional<RelayFailure> lastFailure;
};
bool sellHasListing(const std::optional<model::CarListing>& listing);

// A checkbox row bound to a switch signal.
void sellToggle(web::Html& h, const i18n::Localizer& loc, std::string_view signal, std::string_view key);
// The readiness checklist; nothing for no rows.
void sellReadiness(web::Html& h, const i18n::Localizer& loc, const std::vector<ReadinessItem>& items);

void SellModal(web::Html& h, const i18n::Localizer& loc, const std::optional<model::CarListing>& listing,
               const std::vector<ReadinessItem>& readiness, std::string_view carID, const SellContext& context = {});

// One new preview link with its revoke button.
void ListingGrantResult(web::Html& h, const i18n::Localizer& loc, std::string_view url, std::string_view carID,
                        std::string_view grantID);

}  // namespace movantra::features::listing
