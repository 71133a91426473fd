#pragma once
// The owner's commands on a vehicle's sale listing: save and publish,
// withdraw, mark sold, and the private preview grants; and the opener of the
// sell dialog. Every one is for the owner only (an editor or viewer gets 403,
// anyone else 404).
//
//   auto listing = std::make_shared<const listing::ListingCommands>(cmds, publicBaseURL);
//   r.api("POST", "/cars/{id}/listing", ledger::bindHandler(listing, &listing::ListingCommands::SaveListing));
#include <optional>
#include <string>
#include <string_view>

#include "features/ledger/registry.hpp"
#include "core/error.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/package.hpp"
#include "http/http.hpp"
#include "model/listing.hpp"

namespace movantra::web {
class Signals;
}

namespace movantra::features::listing {

// The sell dialog's fields as the commands read them; a missing signal
// reads as empty text or false.
struct ListingSignals {
  std::string PriceMode, PriceAmount, Currency, Contact, ContactValue, LocationText, Tags;
  bool Photos = false, PlateReminder = false, Specs = false, MFK = false, Location = false;
  std::string Service;
  bool SpecSheet = false, Provenance = false, ValueCurve = false, Badges = false, SwissMarkers = false,
       ConditionTags = false;
  std::string TabID;
};
Result<ListingSignals> readListingSignals(const web::Signals& s);

// A typed amount: trimmed, apostrophes (thousands marks) removed, a decimal
// with a point; none unless it is a finite number above 0.
std::optional<double> parseListingPrice(std::string_view text);

// The listing the signals describe: unknown modes and levels fall back to
// "on_request", "inapp" and "summary"; an amount only in mode "fixed", where
// it must parse ("invalid price" otherwise); the currency upper-cased, "CHF"
// when empty; the tags split at commas without empty ones.
Result<model::CarListing> toListing(const ListingSignals& s, std::string_view carID);

class ListingCommands {
 public:
  // The preview links name publicBaseURL (empty: the path on this server).
  explicit ListingCommands(ledger::Commands cmds, std::string publicBaseURL = {})
      : cmds_(std::move(cmds)), publicBaseURL_(std::move(publicBaseURL)) {}

  void SaveListing(http::Request& req, http::ResponseWriter& w) const;
  void WithdrawListing(http::Request& req, http::ResponseWriter& w) const;
  void MarkListingSold(http::Request& req, http::ResponseWriter& w) const;
  void CreateListingGrant(http::Request& req, http::ResponseWriter& w) const;
  void RevokeListingGrant(http::Request& req, http::ResponseWriter& w) const;
  // Publishes "ui.listing.sell" for the requesting tab after the role check.
  void ShowSellModal(http::Request& req, http::ResponseWriter& w) const;

  // Stores the listing as the vehicle's open one, "active": the open row
  // keeps its id and token, else a new row with a new token.
  Result<void> upsertListing(const model::CarListing& l) const;

 private:
  ledger::Commands cmds_;
  std::string publicBaseURL_;
};

}  // namespace movantra::features::listing
