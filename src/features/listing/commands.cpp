/*
 * Carries out the seller's commands on a car's listing: publishing it, withdrawing it, booking the
 * sale, and handing out or revoking preview links. Each handler first asks requireCarAccess for
 * owner access and goes no further when that is refused. Saving passes the page's signals through
 * readListingSignals and toListing, then checks that a buyer can make contact, and only then calls
 * upsertListing. Withdrawing and selling change the listing and its grants in one transaction, and
 * the change events go out only after the database work has succeeded. The grant handlers answer
 * with HTML patched into one shared element of the page.
 */
#include "features/listing/commands.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>

#include "core/text.hpp"
#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/ledger/stream_text.hpp"
#include "features/listing/listing.hpp"
#include "features/listing/sell_modal.hpp"
#include "features/showcase/listing_view.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "settings/urls.hpp"
#include "web/signals.hpp"
#include "web/sse.hpp"

namespace movantra::features::listing {

namespace {

// The error, the new link and the revoke notice all replace the content of this one element, so
// the latest outcome displaces the one before.
constexpr std::string_view kGrantResult = "#listing-grant-result";
// 336 hours are 14 days: a link made on 1 March at 10:00 UTC expires on 15 March at 10:00 UTC.
constexpr auto kGrantValidity = std::chrono::hours(336);

// Lets only listed values through to the database; an empty or unknown one becomes the fallback.
// The comparison is exact, so a price mode of "Fixed" ends up as "on_request".
std::string oneOfOr(const std::string& v, std::initializer_list<std::string_view> known, std::string_view fallback) {
  for (auto k : known)
    if (v == k) return v;
  return std::string(fallback);
}

// Changes only the ASCII letters a to z, whatever the locale, so the bytes of other UTF-8
// characters stay intact.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// A failed read is ignored and leaves the id empty, since the tab only decides where a message or
// dialog goes.
std::string listingTab(const http::Request& req) {
  std::string tab;
  if (auto s = web::ReadSignals(req)) (void)s->read({{"tabId", &tab}});
  return tab;
}

// The error paragraph of the grant box.
void grantError(web::SSE& sse, const http::Request& req) {
  auto html = web::render([&](web::Html& h) {
    h.el("p", {{"class", "form-error"}, {"role", "alert"}}, i18n::T(req, "listing.grant.error"));
  });
  (void)sse.patch_elements(html, {.selector = std::string(kGrantResult), .mode = web::Mode::Inner});
}

// Revokes the listing's grants that are still open, on the caller's transaction.
Result<void> revokeOpenGrants(db::Conn& tx, const std::string& listingID) {
  // The test for NULL preserves the time of grants revoked earlier. Grants past their expiry are
  // stamped too, as expires_at is not looked at, and a listing without open grants is no error.
  auto r = tx.exec(
      "UPDATE car_listing_grants SET revoked_at = CURRENT_TIMESTAMP WHERE listing_id = ? AND revoked_at IS NULL",
      listingID);
  if (!r) return wrapErr(r.error(), "revoke grants");
  return ok();
}

}  // namespace

// The names on the left must match the signals the sell dialog sends. tabId is read along with the
// fields so that SaveListing can direct its form errors to the right tab.
Result<ListingSignals> readListingSignals(const web::Signals& s) {
  ListingSignals x;
  auto r = s.read({{"ls_price_mode", &x.PriceMode},
                   {"ls_price_amount", &x.PriceAmount},
                   {"ls_currency", &x.Currency},
                   {"ls_contact", &x.Contact},
                   {"ls_contact_value", &x.ContactValue},
                   {"ls_location_text", &x.LocationText},
                   {"ls_tags", &x.Tags},
                   {"ls_photos", &x.Photos},
                   {"ls_plate_reminder", &x.PlateReminder},
                   {"ls_specs", &x.Specs},
                   {"ls_mfk", &x.MFK},
                   {"ls_location", &x.Location},
                   {"ls_service", &x.Service},
                   {"ls_specsheet", &x.SpecSheet},
                   {"ls_provenance", &x.Provenance},
                   {"ls_valuecurve", &x.ValueCurve},
                   {"ls_badges", &x.Badges},
                   {"ls_swissmarkers", &x.SwissMarkers},
                   {"ls_conditiontags", &x.ConditionTags},
                   {"tabId", &x.TabID}});
  if (!r) return std::unexpected(r.error());
  return x;
}

// Accepts a positive number with apostrophes as thousands marks: "1'250.50" gives 1250.5 and
// "+900" gives 900. The plus is cut off by hand because std::from_chars doesn't take one. Zero,
// negative and empty input give no value.
std::optional<double> parseListingPrice(std::string_view text) {
  std::string s;
  for (char c : trimSpace(text))
    if (c != '\'') s += c;
  std::string_view v = s;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  // from_chars stops at the first character it can't use and still reports success, so the end is
  // compared too. Without that, "12,500" would pass as 12 and "900 CHF" as 900.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  // "inf" and "nan" parse too; neither is a price.
  if (!std::isfinite(d) || !(d > 0)) return std::nullopt;
  return d;
}

// Turns the raw form into a listing and fails only on a bad fixed price; other choices it doesn't
// know fall back to a default. The result has no id, status or token yet, which upsertListing
// supplies.
Result<model::CarListing> toListing(const ListingSignals& s, std::string_view carID) {
  model::CarListing l;
  l.CarID = std::string(carID);
  l.PriceMode = oneOfOr(s.PriceMode, {"fixed", "on_request", "open_to_offers"}, "on_request");
  l.ContactMode = oneOfOr(s.Contact, {"email", "inapp", "phone"}, "inapp");
  // The amount is parsed only for a fixed price. In the other modes leftover text in the price
  // field is ignored and can't block the save.
  if (l.PriceMode == "fixed") {
    auto amount = parseListingPrice(s.PriceAmount);
    if (!amount) return fail("invalid price");
    l.PriceAmount = *amount;
  }
  // " eur " becomes "EUR" and an empty field "CHF". The code isn't compared with a list of
  // currencies.
  l.PriceCurrency = upper(trimSpace(s.Currency));
  if (l.PriceCurrency.empty()) l.PriceCurrency = "CHF";
  auto& d = l.Disclosure;
  d.Photos = s.Photos;
  d.PlateReminder = s.PlateReminder;
  d.Specs = s.Specs;
  d.MFK = s.MFK;
  d.Location = s.Location;
  d.ServiceHistory = oneOfOr(s.Service, {"full", "none", "dated", "summary"}, "summary");
  d.SpecSheet = s.SpecSheet;
  d.Provenance = s.Provenance;
  d.ValueCurve = s.ValueCurve;
  d.Badges = s.Badges;
  d.SwissMarkers = s.SwissMarkers;
  d.ConditionTags = s.ConditionTags;
  d.LocationText = std::string(trimSpace(s.LocationText));
  d.ContactValue = std::string(trimSpace(s.ContactValue));
  std::string_view rest = s.Tags;
  // Splits at commas and drops blank pieces: "a, ,b," gives "a" and "b". The last piece has no
  // comma after it, so substr takes the whole rest and the loop ends there. Duplicates are kept.
  while (true) {
    auto comma = rest.find(',');
    auto tag = trimSpace(rest.substr(0, comma));
    if (!tag.empty()) d.Tags.emplace_back(tag);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return l;
}

// The lookup and the write share one transaction, so the choice between update and insert rests on
// the state being written to. Errors return before the commit.
Result<void> ListingCommands::upsertListing(const model::CarListing& l) const {
  auto tx = cmds_.writer->begin();
  if (!tx) return wrapErr(tx.error(), "begin");
  auto open = MOVANTRA_TRY(ListingForCar(*tx, l.CarID));
  const std::string disclosure = l.MarshalDisclosure();
  // An existing listing keeps its id and public_token, so the address built on that token stays
  // the same across edits. The update also sets the status to active, whatever it was. A token is
  // minted only for a new row.
  if (open) {
    auto r = tx->exec(
        "UPDATE car_listings SET status = 'active', price_mode = ?, price_amount = ?, price_currency = ?, "
        "disclosure = ?, contact_mode = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
        l.PriceMode, l.PriceAmount, l.PriceCurrency, disclosure, l.ContactMode, (open)->ID);
    if (!r) return wrapErr(r.error(), "update listing");
  } else {
    auto token = MOVANTRA_TRY(newListingToken());
    auto r = tx->exec(
        "INSERT INTO car_listings (id, car_id, status, price_mode, price_amount, price_currency, disclosure, "
        "contact_mode, public_token) VALUES (?, ?, 'active', ?, ?, ?, ?, ?, ?)",
        newULID(), l.CarID, l.PriceMode, l.PriceAmount, l.PriceCurrency, disclosure, l.ContactMode, token);
    if (!r) return wrapErr(r.error(), "insert listing");
  }
  return tx->commit();
}

void ListingCommands::SaveListing(http::Request& req, http::ResponseWriter& w) const {
  const ledger::Commands& c = cmds_;
  const std::string carID = req.param("id");
  if (!c.requireCarAccess(w, req, carID, model::Access::Owner).second) return;
  auto signals = web::ReadSignals(req);
  // Signals that can't be read and fields that can't be decoded end in the same 400, because no
  // tab id is known yet to carry a form error.
  Result<ListingSignals> s = signals ? readListingSignals(*signals) : std::unexpected(signals.error());
  if (!s) return http::plainText(w, 400, "bad signals");
  auto l = toListing(*s, carID);
  if (!l) return c.formError(w, s->TabID, i18n::T(req, "listing.error.invalid_price"));
  // A listing no buyer could answer is not published: a contact form that
  // cannot deliver, or an address or number that is missing.
  if (l->ContactMode == "inapp") {
    // BadSellerAddress doesn't stop the save here: the contact value is judged by
    // contactValueFault below, which runs for all contact modes and supplies its own message.
    if (auto block = showcase::inquiryFormBlock(*c.writer, l->Disclosure.ContactValue);
        block != showcase::InquiryBlock::None && block != showcase::InquiryBlock::BadSellerAddress)
      return c.formError(w, s->TabID, i18n::T(req, showcase::inquiryBlockKey(block)));
  } else if (l->Disclosure.ContactValue.empty()) {
    return c.formError(w, s->TabID, i18n::T(req, "listing.contact.value_missing"));
  }
  if (auto fault = showcase::contactValueFault(l->ContactMode, l->Disclosure.ContactValue); !fault.empty())
    return c.formError(w, s->TabID, i18n::T(req, fault));
  if (auto r = upsertListing(*l); !r) {
    log::Error("failed to save listing", {{"error", r.error()}, {"carID", carID}});
    return c.formError(w, s->TabID, i18n::T(req, "listing.error.save"));
  }
  c.finish(w, s->TabID, {.events = {{.Type = "car.updated", .CarID = carID}}});
}

void ListingCommands::WithdrawListing(http::Request& req, http::ResponseWriter& w) const {
  const ledger::Commands& c = cmds_;
  const std::string carID = req.param("id");
  if (!c.requireCarAccess(w, req, carID, model::Access::Owner).second) return;
  // Unlike in MarkListingSold, unreadable signals don't stop the command: the listing is still
  // withdrawn and only the toast is left out.
  const std::string tab = listingTab(req);
  // The listing closes and its preview links end with it: a withdrawn car
  // discloses nothing more.
  auto withdraw = [&]() -> Result<void> {
    auto tx = c.writer->begin();
    if (!tx) return wrapErr(tx.error(), "begin");
    auto open = MOVANTRA_TRY(ListingForCar(*tx, carID));
    // No open listing counts as success, so a repeated click gets the same 204 and toast. The
    // transaction has written nothing and needs no commit.
    if (!open) return ok();
    auto r = tx->exec(
        "UPDATE car_listings SET status = 'withdrawn', updated_at = CURRENT_TIMESTAMP WHERE id = ? AND status IN "
        "('draft','active','reserved')",
        (open)->ID);
    if (!r) return wrapErr(r.error(), "withdraw listing");
    // Runs on the same transaction as the status change, so a failure here also keeps the listing
    // from being withdrawn.
    if (auto g = revokeOpenGrants(*tx, (open)->ID); !g) return g;
    return tx->commit();
  };
  if (auto r = withdraw(); !r) {
    log::Error("failed to withdraw listing", {{"error", r.error()}, {"carID", carID}});
    return http::plainText(w, 500, ledger::writeFailureText(req, r.error()));
  }
  c.publish("car.updated", carID);
  if (!tab.empty())
    c.publish({.Type = "ui.toast", .Message = i18n::T(req, "listing.toast.withdrawn"), .SourceTabID = tab});
  w.writeHeader(204);
}

void ListingCommands::MarkListingSold(http::Request& req, http::ResponseWriter& w) const {
  const ledger::Commands& c = cmds_;
  const std::string carID = req.param("id");
  auto [profileID, allowed] = c.requireCarAccess(w, req, carID, model::Access::Owner);
  if (!allowed) return;
  std::string priceText, tab;
  auto signals = web::ReadSignals(req);
  if (!signals || !signals->read({{"ls_sold_price", &priceText}, {"tabId", &tab}}))
    return http::plainText(w, 400, "bad signals");
  // A sale always needs a price, even if the listing was on request, because the amount goes into
  // the booked entry.
  auto price = parseListingPrice(priceText);
  if (!price) return c.formError(w, tab, i18n::T(req, "listing.sold.error_price"));

  // The sale, the closed listing, its revoked preview links and the audit
  // row commit together: without an open listing nothing is booked, so a
  // second click cannot book a second sale.
  const std::string entryID = newULID();
  const std::string description = i18n::T(req, "listing.sold.entry_desc");
  // Names the step under way for the log line after the lambda. It is set before or at each step
  // that can fail; if it is still empty, opening the transaction or looking up the listing failed,
  // and the general text is logged.
  std::string failure;
  auto sell = [&]() -> Result<void> {
    auto tx = c.writer->begin();
    if (!tx) return wrapErr(tx.error(), "begin");
    auto open = MOVANTRA_TRY(ListingForCar(*tx, carID));
    if (!open) {
      failure = "mark sold without an open listing";
      return fail("no open listing");
    }
    // The entry is booked with 0 km when the car has no reading or the reading can't be fetched; a
    // missing mileage doesn't hold up the sale.
    int64_t km = 0;
    if (auto v = tx->queryValue<std::optional<int64_t>>("SELECT current_km FROM cars WHERE id = ?", carID); v && *v)
      km = **v;
    if (auto r = tx->exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES (?, ?, ?, "
                          "?, ?, ?, 'sell')",
                          entryID, carID, ledger::localToday(), description, *price, km);
        !r) {
      failure = "failed to write sale entry";
      return wrapErr(r.error(), "insert sale entry");
    }
    failure = "failed to close sold listing";
    auto closed = tx->exec(
        "UPDATE car_listings SET status = 'sold', sold_at = CURRENT_TIMESTAMP WHERE id = ? AND status IN "
        "('draft','active','reserved')",
        (open)->ID);
    if (!closed) return wrapErr(closed.error(), "close listing");
    // Exactly one row must have changed. With none, the listing was no longer in an open status,
    // and returning before the commit keeps the sale entry from being booked.
    if (closed->rowsAffected != 1) return fail("close listing: {} rows", closed->rowsAffected);
    if (auto g = revokeOpenGrants(*tx, (open)->ID); !g) return g;
    failure = "failed to write audit row";
    // The snapshot is read through the same transaction, since the new entry isn't committed yet
    // and other connections can't see it.
    if (auto a = ledger::writeEventIn(*tx, {.Kind = "mutation",
                                            .Actor = profileID,
                                            .CarID = carID,
                                            .Entity = "entry",
                                            .EntityID = entryID,
                                            .Verb = "create",
                                            .After = ledger::entitySnapshot(*tx, "entry", entryID)});
        !a)
      return wrapErr(a.error(), "audit");
    failure = "failed to commit sale";
    return tx->commit();
  };
  if (auto r = sell(); !r) {
    // This compares the text set inside the lambda, so both places must be changed together. A
    // missing listing is only a warning, as a second click can cause it; the seller sees the same
    // save error either way.
    if (failure == "mark sold without an open listing")
      log::Warn(failure, {{"carID", carID}});
    else
      log::Error(failure.empty() ? "failed to mark listing sold" : failure, {{"error", r.error()}, {"carID", carID}});
    return c.formError(w, tab, i18n::T(req, "listing.error.save"));
  }
  // Reached only after the commit, so whoever reloads on these events finds the new entry and the
  // closed listing.
  c.finish(
      w, tab,
      {.events = {{.Type = "entry.added", .CarID = carID, .EntryID = entryID}, {.Type = "car.updated", .CarID = carID}},
       .afterClose = {{.Type = "ui.story.nudge", .CarID = carID, .SourceTabID = tab}}});
}

void ListingCommands::CreateListingGrant(http::Request& req, http::ResponseWriter& w) const {
  const ledger::Commands& c = cmds_;
  const std::string carID = req.param("id");
  if (!c.requireCarAccess(w, req, carID, model::Access::Owner).second) return;
  auto open = ListingForCar(*c.writer, carID);
  // From here on, failures are shown as a paragraph in the grant box and not as a status code.
  web::SSE sse(w);
  // A failed lookup and a missing listing look the same to the seller, but only the failed lookup
  // is logged.
  if (!open || !*open) {
    if (!open) log::Error("failed to load listing for grant", {{"error", open.error()}, {"carID", carID}});
    return grantError(sse, req);
  }
  // The token is both the grant's primary key and the part of the preview link that names it. The
  // same value goes to ListingGrantResult and comes back as grantID when the grant is revoked.
  auto token = newListingToken();
  if (!token) {
    log::Error("failed to mint grant token", {{"error", token.error()}});
    return grantError(sse, req);
  }
  const auto expires = std::chrono::time_point_cast<std::chrono::microseconds>(model::now() + kGrantValidity);
  if (auto r = c.writer->exec("INSERT INTO car_listing_grants (id, listing_id, expires_at) VALUES (?, ?, ?)", *token,
                              (*open)->ID, model::formatSQLiteTime(expires));
      !r) {
    log::Error("failed to create listing grant", {{"error", r.error()}, {"carID", carID}});
    return grantError(sse, req);
  }
  const std::string url = listing::listingPreviewURL(publicBaseURL_, *token);
  auto loc = i18n::FromCtx(req);
  auto html = web::render([&](web::Html& h) { listing::ListingGrantResult(h, loc, url, carID, *token); });
  (void)sse.patch_elements(html, {.selector = std::string(kGrantResult), .mode = web::Mode::Inner});
}

void ListingCommands::RevokeListingGrant(http::Request& req, http::ResponseWriter& w) const {
  const ledger::Commands& c = cmds_;
  const std::string carID = req.param("id");
  if (!c.requireCarAccess(w, req, carID, model::Access::Owner).second) return;
  const std::string grantID = req.param("grantID");
  // Access was checked for the car in the path, so the join makes sure the grant belongs to that
  // car. A grant of another car gets the same 404 as an unknown one, and so does a failed query.
  auto n = c.writer->queryValue<int64_t>(
      "SELECT count(*) FROM car_listing_grants g JOIN car_listings l ON l.id = g.listing_id "
      "WHERE g.id = ? AND l.car_id = ?",
      grantID, carID);
  if (!n || *n == 0) return http::plainText(w, 404, "404 page not found");
  // Revoking a grant twice succeeds both times; the second call moves revoked_at to the later
  // time.
  if (auto r = c.writer->exec("UPDATE car_listing_grants SET revoked_at = CURRENT_TIMESTAMP WHERE id = ?", grantID);
      !r) {
    log::Error("failed to revoke listing grant", {{"error", r.error()}, {"grantID", grantID}});
    return http::plainText(w, 500, ledger::writeFailureText(req, r.error()));
  }
  // The stream is opened last so that the failures above can still answer with 404 or 500.
  web::SSE sse(w);
  auto html = web::render(
      [&](web::Html& h) { h.el("p", {{"class", "form-hint"}}, i18n::T(req, "listing.grant.revoked")); });
  (void)sse.patch_elements(html, {.selector = std::string(kGrantResult), .mode = web::Mode::Inner});
}

// Changes no data: it publishes an event with the car and the asking tab, and answers 204 without
// content.
void ListingCommands::ShowSellModal(http::Request& req, http::ResponseWriter& w) const {
  const std::string carID = req.param("id");
  if (!cmds_.requireCarAccess(w, req, carID, model::Access::Owner).second) return;
  cmds_.publish({.Type = "ui.listing.sell", .CarID = carID, .SourceTabID = listingTab(req)});
  w.writeHeader(204);
}

}  // namespace movantra::features::listing
