#pragma once
// The sell dialog in a tab's live stream ("ui.listing.sell"), for the
// vehicle's owner only: the open listing and the readiness checklist, read
// when the tab asks.
#include <memory>

#include "live/live.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::listing {

class InquiryGate;

struct ListingDialogDeps {
  std::shared_ptr<db::Pool> reader;
  // The buyers' inquiries held back per listing, which the dialog shows;
  // none: nothing held back.
  std::shared_ptr<const InquiryGate> inquiries;
  // The configured public address the listing's link is on; empty: the
  // path on this server.
  std::string publicBaseURL;
};
void RegisterListingDialogs(live::UICatalogue& catalogue, ListingDialogDeps deps);

}  // namespace movantra::features::listing
