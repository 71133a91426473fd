#pragma once
// What the public listing pages take from the cost ledger and the mailer:
// the data of the listing sections (service visits, value curve, data
// sheet) and the buyer's inquiry relay, POST "/verkauf/{token}/inquiry".
//
//   showcase::Handlers pages(writer, notFound, listing::ListingDataOf(reader));  // the listing pages' sections
//   r.route(Place::Root, "POST", "/verkauf/{token}/inquiry", listing::ListingInquiryHandler({.db = writer, .mail =
//   mailer}));
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <memory>
#include <string_view>
#include <vector>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "email/mailer.hpp"
#include "email/message.hpp"
#include "features/showcase/listing_view.hpp"
#include "http/http.hpp"
#include "http/middleware.hpp"
#include "model/analysis.hpp"

namespace movantra::db {
class Conn;
class Pool;
}  // namespace movantra::db

namespace movantra::features::listing {

// The vehicle's visits, value curve and data sheet from its whole analysis,
// read in one read-only transaction; empty results when it cannot be read.
showcase::ListingData publicListingData(db::Conn& db, std::string_view carID);
// The value curve as shares of its highest point (41 samples up to now);
// empty without a curve.
std::vector<double> listingValueSeries(const model::CarAnalysis& a);
// The sections' data for the showcase's listing pages, reading through
// reader (the read pool).
showcase::ListingDataFn ListingDataOf(std::shared_ptr<db::Pool> reader);

// Limits of the inquiry form, held on the server too.
inline constexpr size_t kInquiryBodyBytes = 16 * 1024;
inline constexpr size_t kInquiryNameChars = 120;
inline constexpr size_t kInquiryEmailChars = 200;
inline constexpr size_t kInquiryMessageBytes = 2000;

// Buyer inquiries of one listing mailed within any hour; the ones over it
// are held back. They are counted per listing, not against the mailer's cap
// per recipient: a seller's address would otherwise be closed to all other
// buyers by the first ten.
inline constexpr int kInquiriesPerListingHour = 50;

// The inquiries of each listing (by public token) in memory: the ones that
// went out within the last hour and the ones held back within the last day.
class InquiryGate {
 public:
  using Time = std::chrono::system_clock::time_point;
  explicit InquiryGate(int perHour = kInquiriesPerListingHour) : perHour_(perHour) {}
  // True, and counted, when one more inquiry of token may go out at now;
  // false, and counted as held back, when the hour's share is used up.
  bool admit(std::string_view token, Time now);
  // The inquiries of token held back within the 24 hours before now.
  int64_t heldBack(std::string_view token, Time now) const;

  // The last inquiry of a listing that could not be passed on, and why: the
  // delivery log's status and error.
  struct Failure {
    Time at;
    std::string status, error;
  };
  void failed(std::string_view token, Failure f);
  std::optional<Failure> lastFailure(std::string_view token) const;

 private:
  struct Counts {
    std::deque<Time> sent;
    std::deque<Time> held;
    std::optional<Failure> failure;
  };
  int perHour_;
  mutable std::mutex mu_;
  std::map<std::string, Counts, std::less<>> counts_;
};

// What became of one relayed inquiry: the delivery log's status ("sent",
// "failed", a "suppressed_" one) and error; kRelayQueued when the mailer
// told nothing within kInquiryOutcomeWait, kRelayDropped when it dropped the
// message without a word.
struct Relayed {
  std::string status, error;
};
inline constexpr std::string_view kRelayQueued = "queued";
inline constexpr std::string_view kRelayDropped = "dropped";
inline constexpr std::chrono::seconds kInquiryOutcomeWait{15};

using SendFn = std::function<Relayed(const email::Message&)>;
// The relay itself: the form (bot trap, fields), the target, the listing's
// hourly share (gate), the mail in the seller's language, and 303 to
// base + "/verkauf/<token>?sent=1" when it went out or is still queued,
// "?busy=1" when the inquiry was held back, "?failed=1" when the mailer
// could not pass it on (kept in the gate for the sell dialog).
void relayListingInquiry(http::ResponseWriter& w, const http::Request& req, db::Conn& db, const SendFn& send,
                         std::string_view base, std::string_view token, InquiryGate& gate);

// Queues m on mail and waits at most limit for its outcome.
Relayed sendAndWait(email::Mailer& mail, const email::Message& m, Duration limit);

struct InquiryDeps {
  std::shared_ptr<db::Pool> db;
  std::shared_ptr<email::Mailer> mail;  // the mailer's queue
  http::OriginPolicy origins;           // besides the request's own host
  // The listings' hourly shares, which the sell dialog reads too; none:
  // a gate of the handler's own.
  std::shared_ptr<InquiryGate> gate;
};
// The route's handler: same origin only (403), at most kInquiryBodyBytes
// (413), then the relay. The rate limit sits in front of it on the router.
http::Handler ListingInquiryHandler(InquiryDeps deps);

}  // namespace movantra::features::listing
