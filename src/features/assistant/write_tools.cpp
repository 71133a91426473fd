// The six recording tools: create_car, add_entry, add_fill, add_odometer,
// add_recurring_charge and add_battery_reading. Each checks and reads first,
// asks for confirmation, and only then writes its rows together with their
// audit record in one transaction.
#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "core/goquote.hpp"
#include "core/text.hpp"
#include "db/db.hpp"
#include "features/assistant/write_support.hpp"
#include "features/assistant/write_tools.hpp"
#include "features/ledger/car_request.hpp"
#include "features/refdata/autofill.hpp"
#include "features/vehicles/commands.hpp"
#include "log/log.hpp"
#include "mcp/args.hpp"
#include "model/catalog.hpp"
#include "model/kinds.hpp"

namespace movantra::features::assistant {
namespace {

using mcp::json;

// A missing value reads as "", so for a text argument "not given" and "given empty" are the same
// to every tool here.
std::string argText(const json& a, const char* key) { return mcp::Args(a).text(key).value_or(""); }
// Keeps "not given" apart from 0. Tools for which both mean the same add value_or(0) themselves.
std::optional<int64_t> argInt(const json& a, const char* key) { return mcp::Args(a).integer(key); }
std::optional<double> argNumber(const json& a, const char* key) { return mcp::Args(a).number(key); }
std::vector<std::string> argTexts(const json& a, const char* key) { return mcp::Args(a).list(key); }

std::string foldTrim(std::string_view s) {
  std::string out(trimSpace(s));
  // The cast matters: std::tolower is undefined for negative values, and char may be signed, so a
  // byte of "ü" could otherwise be passed as a negative number.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += sep;
    out += i;
  }
  return out;
}

// Trimming removes the joining space when one part is missing: an empty make with model "Golf"
// gives "Golf". With both empty only the space is left, and the id is used so that a prompt always
// names a car.
std::string labelOf(const model::Car& c) {
  std::string l(trimSpace(c.Make + " " + c.Model));
  return l.empty() ? c.ID : l;
}

// Hints for the client, the same for every tool registered through addWriteTool. They are not
// idempotent because a second confirmed add_entry with equal arguments records a second row.
mcp::Annotations writeAnnotations(std::string title) {
  return {.title = std::move(title), .readOnlyHint = false, .destructiveHint = false, .idempotentHint = false,
          .openWorldHint = std::nullopt};
}

// Must stay in step with WriteResult::encode, which builds the object this schema describes: a new
// key there needs a field here.
json writeOutputSchema() {
  return mcp::object({mcp::field("ok", mcp::boolean()), mcp::optionalField("car_id", mcp::string()),
                      mcp::optionalField("entry_id", mcp::string()),
                      mcp::field("summary", mcp::string(),
                                 "One line describing what was written, suitable for repeating to the user.")},
                     false);
}

// The rows of a write and their audit record commit together or not at all.
template <class F>
Result<void> inTransaction(db::Pool& pool, F&& body) {
  auto tx = pool.begin();
  if (!tx) return wrapErr(tx.error(), "begin");
  // Returning here skips the commit, so a body that fails at its second statement also gives up
  // its first. Any error the body wants to survive must be swallowed inside the body.
  if (auto r = body(*tx); !r) return r;
  return tx->commit();
}

// Fills in who, what and which row. Before and After stay empty; callers that change or create a
// car add the snapshots themselves.
ledger::EventRow mutation(const WriteCtx& wc, std::string carID, std::string entity, std::string entityID,
                          std::string verb) {
  return {.Kind = "mutation", .Actor = wc.profileID, .CarID = std::move(carID), .Entity = std::move(entity),
          .EntityID = std::move(entityID), .Verb = std::move(verb)};
}

// ---- add_entry

const std::vector<std::string>& entryCategories() {
  // Built on the first call and then reused. Being local to the function matters:
  // updateEntryCategories is defined further down, so a constant initialised at this place would
  // read it before it was filled.
  static const std::vector<std::string> sorted = [] {
    std::set<std::string> s(updateEntryCategories.begin(), updateEntryCategories.end());
    return std::vector<std::string>(s.begin(), s.end());
  }();
  return sorted;
}

// Lower case, because the input is folded before it is compared. The service_reason text in
// AddWriteTools repeats these words for the assistant, so a new reason has to be added there too.
constexpr std::array<std::string_view, 7> kServiceReasons = {"wear", "age", "damage", "preventive", "seasonal",
                                                            "recall", "mfk"};

}  // namespace

// Turns the item keys into tags that all carry the same reason. One unknown key or reason fails
// the whole call, so a service is never recorded with part of its items. A valid reason without
// items gives no tags, as there is nothing to attach it to.
Result<std::vector<model::ServiceItemTag>> mcpServiceTags(const std::vector<std::string>& items,
                                                          std::string_view reasonIn) {
  std::vector<model::ServiceItemTag> tags;
  if (items.empty() && trimSpace(reasonIn).empty()) return tags;
  std::string reason = foldTrim(reasonIn);
  if (!reason.empty() && std::find(kServiceReasons.begin(), kServiceReasons.end(), reason) == kServiceReasons.end()) {
    std::vector<std::string> all(kServiceReasons.begin(), kServiceReasons.end());
    return fail("unknown service_reason {}; use one of: {}", goQuote(reasonIn), joined(all));
  }
  // Input is folded and the catalogue is not, so " Oil " finds the key "oil". The error lists
  // every valid key, which lets the assistant correct itself without another lookup.
  auto valid = model::ServiceItems();
  for (const auto& raw : items) {
    std::string key = foldTrim(raw);
    if (std::find(valid.begin(), valid.end(), key) == valid.end())
      return fail("unknown service item {}; valid keys are: {}", goQuote(raw), joined(valid));
    tags.push_back({.Item = key, .Reason = reason});
  }
  return tags;
}

// Reduces the accepted spellings to exactly "L" or "kWh". addFill compares with "kWh" to choose
// the category and stores the same text, so the capital letters are part of the contract. " Litres
// " gives "L", and an empty unit is an error, not a default.
Result<std::string> parseFillUnit(std::string_view unit) {
  std::string u = foldTrim(unit);
  if (u == "l" || u == "liter" || u == "litre" || u == "liters" || u == "litres") return std::string("L");
  if (u == "kwh" || u == "kw/h" || u == "kilowatt-hours" || u == "kilowattstunden") return std::string("kWh");
  return fail("unit must be L (fuel) or kWh (electricity), got {}", goQuote(unit));
}

// Returns one of four words that go into the period column. addRecurringCharge picks its yearly
// factor from them, so a fifth period would need a branch there as well, or it would be counted
// once a year.
Result<std::string> parseChargePeriod(std::string_view period) {
  std::string p = foldTrim(period);
  if (p == "week" || p == "weekly") return std::string("week");
  if (p == "month" || p == "monthly") return std::string("month");
  if (p == "quarter" || p == "quarterly") return std::string("quarter");
  if (p == "year" || p == "yearly" || p == "annual" || p == "annually") return std::string("year");
  return fail("period must be week, month, quarter or year, got {}", goQuote(period));
}

// Counts charges with no end or an end still ahead, including those that have not started yet.
// Dates are compared as text in UTC: a bare "2025-06-30" sorts before "2025-06-30 08:00:00", so
// such a charge no longer counts on that day.
int64_t runningCharges(db::Conn& db, std::string_view carID, std::string_view category) {
  auto n = db.queryValue<int64_t>(
      "SELECT count(*) FROM recurring_charges WHERE car_id = ? AND category = ? AND (end_date IS NULL OR "
      "end_date > strftime('%Y-%m-%d %H:%M:%S', 'now'))",
      carID, category);
  // A failed query counts as none. The number only feeds a note in the prompt, so the user misses
  // the hint but can still add the charge.
  return n ? *n : 0;
}

// Filled while the program starts, before main runs. Initialisers of globals in other source files
// must not read it, because the order between files is not fixed.
const std::vector<std::string> updateEntryCategories = [] {
  auto kinds = model::KindsOffered(model::kOfferAssistant);
  return std::vector<std::string>(kinds.begin(), kinds.end());
}();

namespace {

std::string tagsJSON(const std::vector<model::ServiceItemTag>& tags) {
  json arr = json::array();
  for (const auto& t : tags) {
    // The reason key is left out when there is none, so a tag is either {"item":"oil"} or
    // {"item":"oil","reason":"wear"}, never one with an empty reason.
    json one = {{"item", t.Item}};
    if (!t.Reason.empty()) one["reason"] = t.Reason;
    arr.push_back(std::move(one));
  }
  return arr.dump();
}

// Like every tool here it runs twice for one write: once up to confirm, which ends it with the
// prompt, and once more with the answer. Code above confirm must therefore have no side effects,
// and the summary must come out the same from the same arguments.
Result<WriteResult> createCar(const mcp::Call& call, WriteCtx& wc, const json& a) {
  std::string make = argText(a, "make"), model = argText(a, "model");
  // Trimming is only for the test: a make of blanks counts as missing, but a valid one is kept
  // just as it was sent.
  if (trimSpace(make).empty() || trimSpace(model).empty()) return fail("make and model are both required");
  // Absent and 0 are treated alike. The readings and the price are used further down only when
  // they are above zero, so a negative number is dropped as if it had not been given.
  int64_t year = argInt(a, "model_year").value_or(0), km = argInt(a, "odometer_km").value_or(0),
          purchaseKm = argInt(a, "purchase_odometer_km").value_or(0);
  double price = argNumber(a, "purchase_price_chf").value_or(0);
  std::string summary = fmt::format("Add {} {}", make, model);
  if (year >= 1) summary += fmt::format(" ({})", year);
  if (km > 0) summary += fmt::format(", {} km", km);
  // States which purchase reading will be saved. With a price of 20000 and a current reading of
  // 45000 but no purchase reading, the prompt says "at 45000 km (assumed: the current reading)";
  // the assignment to req.PurchaseKm further down must follow the same rule.
  if (price > 0) {
    summary += fmt::format(", bought for CHF {:.2f}", price);
    if (purchaseKm > 0) summary += fmt::format(" at {} km", purchaseKm);
    else if (km < 1) summary += " at an unrecorded odometer, so kilometres driven will count from zero";
    else summary += fmt::format(" at {} km (assumed: the current reading)", km);
  } else if (purchaseKm > 0) {
    summary += fmt::format(", bought at {} km", purchaseKm);
  }
  // Every other value the car is saved with.
  for (auto [label, key] :
       {std::pair{"type approval", "tg_code"}, std::pair{"VIN", "vin"}, std::pair{"plate", "license_plate"},
        std::pair{"Stammnummer", "stammnummer"}, std::pair{"colour", "color"}, std::pair{"nickname", "nickname"},
        std::pair{"drivetrain", "drivetrain"}, std::pair{"first registration", "first_registration"},
        std::pair{"bought on", "purchase_date"}})
    if (std::string v(trimSpace(argText(a, key))); !v.empty()) summary += fmt::format(", {} {}", label, v);
  // The last line of the first run. Everything below may write, because it is reached only with an
  // accepted answer to this exact summary.
  MOVANTRA_TRY(confirm(call, wc.stateKey, summary + " \xE2\x80\x94 save this car?"));

  ledger::CreateCarRequest req;
  // Fixed, as the price argument is defined in CHF.
  req.Currency = "CHF";
  req.Make = make;
  req.Model = model;
  req.ModelYear = year;
  req.Drivetrain = argText(a, "drivetrain");
  // The field stays unset instead of becoming 0, so an unknown reading is not saved as a car that
  // has never been driven.
  if (km > 0) req.CurrentKm = km;
  // VIN and type approval are set only when there is text, so a blank argument leaves them unset.
  // The plate, Stammnummer, colour and nickname below are assigned either way and may become
  // empty.
  if (auto v = std::string(trimSpace(argText(a, "vin"))); !v.empty()) req.VIN = v;
  if (auto v = std::string(trimSpace(argText(a, "tg_code"))); !v.empty()) req.TypeApproval = v;
  req.LicensePlate = std::string(trimSpace(argText(a, "license_plate")));
  req.Stammnummer = std::string(trimSpace(argText(a, "stammnummer")));
  req.Color = std::string(trimSpace(argText(a, "color")));
  req.Nickname = std::string(trimSpace(argText(a, "nickname")));
  // The key is put in front of the error because two dates share this loop, and the message must
  // say which one is wrong. A date that fails ends the call before the transaction begins.
  for (auto [key, dest] : {std::pair{"first_registration", &req.FirstRegistration},
                           std::pair{"purchase_date", &req.PurchaseDate}}) {
    std::string text = argText(a, key);
    if (trimSpace(text).empty()) continue;
    auto d = parseMCPDate(text);
    if (!d) return fail("{}: {}", key, d.error().message);
    *dest = model::formatDate(*d);
  }
  if (price > 0) req.PurchasePrice = price;
  // Same cases as in the prompt: an explicit purchase reading wins; a price without one takes the
  // current reading, so 45000 km now gives 45000 km at purchase; without a price the field stays
  // unset, even if the current reading is known.
  if (purchaseKm > 0) req.PurchaseKm = purchaseKm;
  else if (price > 0 && km > 0) req.PurchaseKm = km;
  // Returns the reason as text, and an empty text means the form is valid.
  if (auto why = vehicles::validateCarForm(req.ModelYear, {}); !why.empty()) return fail("{}", why);
  // Works on the finished request, so it has to stand after the type approval is set and before
  // insertCarRow and seedInitialCosts read req.
  refdata::enrichCarRequest(req);

  std::string carID;
  auto written = inTransaction(*wc.db, [&](db::Tx& tx) -> Result<void> {
    auto ins = vehicles::insertCarRow(tx, wc.profileID, req);
    if (!ins) return fail("could not save the car: {}", ins.error().message);
    // Kept outside the lambda because the event and the result need the id after the commit.
    carID = ins->first;
    // The one step in this transaction that may fail without undoing it: the problem is logged,
    // the lambda goes on, and the car is saved with the costs that could be written.
    if (auto s = vehicles::seedInitialCosts(tx, carID, ins->second, req); !s)
      log::Warn("mcp create_car: the first costs of the new car are incomplete", {{"error", s.error().message}, {"car", carID}});
    auto row = mutation(wc, carID, "car", carID, "create");
    // Read through tx, so it sees the row that is not committed yet. It has to follow the insert,
    // or there would be no car to take a snapshot of.
    row.After = ledger::entitySnapshot(tx, "car", carID);
    if (auto e = ledger::writeEventIn(tx, row); !e) return fail("could not save the car: {}", e.error().message);
    return ok();
  });
  if (!written) return std::unexpected(written.error());
  // Published only after the commit, so no listener is told about a car that was rolled back. The
  // other tools here keep the same order.
  wsupport::publishWrite("car.created", wc, carID);
  return WriteResult{.CarID = carID, .Summary = summary};
}

// Checks that need no database come first and the car lookup after most of them. The service items
// are checked before the prompt too, so the user is never asked about an entry that would then be
// refused.
Result<WriteResult> addEntry(const mcp::Call& call, WriteCtx& wc, const json& a) {
  std::string dateIn = argText(a, "date");
  auto date = MOVANTRA_TRY(parseMCPDate(dateIn));
  double amount = argNumber(a, "amount_chf").value_or(0);
  // A missing amount reads as 0 and is refused with it. A negative amount passes, so money that
  // came back can be recorded as an entry.
  if (amount == 0) return fail("an amount is required");
  // Left optional so that the prompt mentions a reading only when one was given. The row takes 0
  // when there is none.
  auto km = argInt(a, "odometer_km");
  std::string category = argText(a, "category");
  // The comparison is exact, without trimming or folding: "Tires" is refused where "tires" is
  // accepted. The message lists the choices in sorted order.
  if (std::find(updateEntryCategories.begin(), updateEntryCategories.end(), category) == updateEntryCategories.end())
    return fail("unknown category {}; use one of: {}", goQuote(category), joined(entryCategories()));
  std::string carID = argText(a, "car_id");
  auto car = MOVANTRA_TRY(wc.requireWritableCar(carID));
  auto tags = MOVANTRA_TRY(mcpServiceTags(argTexts(a, "service_items"), argText(a, "service_reason")));
  std::string day = model::formatDate(date), description = argText(a, "description");
  std::string summary = fmt::format("{}: CHF {:.2f} on {} ({})", labelOf(car), amount, day, category);
  if (km) summary += fmt::format(" at {} km", *km);
  if (!description.empty()) summary += " \xE2\x80\x94 " + description;
  // Names the service items in the prompt, for example "[resets: oil, timing_belt]", because
  // confirming the entry also confirms what is stored for those intervals.
  if (!tags.empty()) {
    std::vector<std::string> items;
    for (const auto& t : tags) items.push_back(t.Item);
    summary += fmt::format(" [resets: {}]", joined(items));
  }
  MOVANTRA_TRY(confirm(call, wc.stateKey, summary + ". Record this?"));

  // The id is made only after the answer, so a call that ends at the prompt uses none up.
  std::string id = newMCPID();
  // Stays unset without tags, so an ordinary cost has no JSON text and cannot be mistaken for a
  // service with an empty list.
  std::optional<std::string> tagText;
  if (!tags.empty()) tagText = tagsJSON(tags);
  auto written = inTransaction(*wc.db, [&](db::Tx& tx) -> Result<void> {
    auto ins = tx.exec(
        "INSERT INTO entries (id, car_id, date, description, category, amount, km, service_items_json) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        id, carID, day, description, category, amount, km.value_or(0), tagText);
    if (!ins) return fail("could not record the entry: {}", ins.error().message);
    // Uses the same tx as the insert. If the audit record cannot be written, the error leaves the
    // lambda and the entry is not committed either.
    if (auto e = ledger::writeEventIn(tx, mutation(wc, carID, "entry", id, "create")); !e)
      return fail("could not record the entry: {}", e.error().message);
    return ok();
  });
  if (!written) return std::unexpected(written.error());
  wsupport::publishWrite("entry.added", wc, carID);
  return WriteResult{.CarID = carID, .EntryID = id, .Summary = summary};
}

// Records the fill as a row in entries with quantity and unit set. The car's odometer may move
// with it, but as a separate step after the commit.
Result<WriteResult> addFill(const mcp::Call& call, WriteCtx& wc, const json& a) {
  auto date = MOVANTRA_TRY(parseMCPDate(argText(a, "date")));
  auto unit = MOVANTRA_TRY(parseFillUnit(argText(a, "unit")));
  double quantity = argNumber(a, "quantity").value_or(0), amount = argNumber(a, "amount_chf").value_or(0);
  // Written as !(quantity > 0) and not as quantity <= 0, so that a NaN is refused along with zero,
  // negative and missing values. It also makes the division for the unit price further down valid.
  if (!(quantity > 0)) return fail("a fill needs a positive quantity in {}", unit);
  // Zero is allowed on purpose: a free charge still has a quantity worth recording. A missing
  // amount reads as 0 and passes as well.
  if (amount < 0) return fail("a fill cannot cost a negative amount");
  std::string carID = argText(a, "car_id");
  auto car = MOVANTRA_TRY(wc.requireWritableCar(carID));
  int64_t km = argInt(a, "odometer_km").value_or(0), distance = argInt(a, "distance_km").value_or(0);
  std::string day = model::formatDate(date);
  std::string summary = fmt::format("{}: {:.2f} {} for CHF {:.2f}", labelOf(car), quantity, unit, amount);
  // Gives the user a figure that is easy to check: 40 L for CHF 80 shows "CHF 2.000/L", and a
  // mistyped quantity stands out. A free fill has no price per unit, so the part is left out.
  if (amount > 0) summary += fmt::format(" (CHF {:.3f}/{})", amount / quantity, unit);
  summary += " on " + day;
  // An unknown reading counts as 0, so the "LOWER" note cannot appear for such a car, and any
  // positive reading moves it forward.
  int64_t recorded = car.CurrentKm.value_or(0);
  // Every value the row takes is in the prompt: the reading, the trip-meter
  // distance and the note.
  if (km != 0) summary += fmt::format(" at {} km", km);
  if (distance > 0) summary += fmt::format(" ({} km on the previous tank)", distance);
  const std::string note = argText(a, "note");
  if (!note.empty()) summary += " \xE2\x80\x94 " + note;
  // A warning, not a refusal, since an old receipt may be entered late. With 52000 km recorded and
  // 50000 km given the note appears, the fill keeps 50000, and the car stays at 52000.
  if (km > 0 && recorded > km)
    summary += fmt::format(" \xE2\x80\x94 NOTE this is LOWER than the recorded {} km", recorded);
  MOVANTRA_TRY(confirm(call, wc.stateKey, summary + ". Record this fill?"));

  std::string id = newMCPID();
  // The car's reading only moves forward here. An equal reading changes nothing and so needs no
  // update; to lower it, add_odometer is the tool.
  bool advance = km > 0 && recorded < km;
  auto written = inTransaction(*wc.db, [&](db::Tx& tx) -> Result<void> {
    // Zero and negative distances stay unset, which matches the prompt: it shows a distance only
    // above zero.
    std::optional<int64_t> dist;
    if (distance > 0) dist = distance;
    // The category follows from the unit, not from the arguments: "kWh" becomes electricity and
    // "L" becomes fuel. This relies on the exact spelling that parseFillUnit returns.
    auto ins = tx.exec(
        "INSERT INTO entries (id, car_id, date, description, category, amount, km, quantity, unit, distance) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, carID, day, note, unit == "kWh" ? "electricity" : "fuel", amount, km, quantity, unit, dist);
    if (!ins) return fail("could not record the fill: {}", ins.error().message);
    if (auto e = ledger::writeEventIn(tx, mutation(wc, carID, "entry", id, "create")); !e)
      return fail("could not record the fill: {}", e.error().message);
    return ok();
  });
  if (!written) return std::unexpected(written.error());
  // Runs after the commit, so a failure here is logged and the fill stays recorded. The call still
  // reports success, and car.updated is published only when the update went through.
  if (advance) {
    auto up = wc.db->exec("UPDATE cars SET current_km = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?", km, carID);
    if (!up)
      log::Warn("§117: fill recorded but the odometer did not advance",
                {{"error", up.error().message}, {"car", carID}});
    else wsupport::publishWrite("car.updated", wc, carID);
  }
  wsupport::publishWrite("entry.added", wc, carID);
  return WriteResult{.CarID = carID, .EntryID = id, .Summary = summary};
}

Result<WriteResult> addOdometer(const mcp::Call& call, WriteCtx& wc, const json& a) {
  int64_t km = argInt(a, "odometer_km").value_or(0);
  // The schema lets zero and negative numbers through, so the lower limit is set here. A missing
  // reading arrives as 0 and gets the same message.
  if (km < 1) return fail("a positive odometer reading is required");
  std::string carID = argText(a, "car_id");
  auto car = MOVANTRA_TRY(wc.requireWritableCar(carID));
  std::string summary = fmt::format("{}: odometer {} km", labelOf(car), km);
  // A lower reading is allowed once the user has seen the note, and it replaces the recorded one.
  // This is the way to correct a reading that was entered too high.
  if (int64_t recorded = car.CurrentKm.value_or(0); recorded > km)
    summary += fmt::format(" \xE2\x80\x94 NOTE this is LOWER than the recorded {} km", recorded);
  MOVANTRA_TRY(confirm(call, wc.stateKey, summary + ". Save this reading?"));

  auto written = inTransaction(*wc.db, [&](db::Tx& tx) -> Result<void> {
    auto row = mutation(wc, carID, "car", carID, "update");
    // Must be read before the UPDATE, because both snapshots come from the same row. Together with
    // After it lets the audit record show the old and the new reading.
    row.Before = ledger::entitySnapshot(tx, "car", carID);
    auto up = tx.exec("UPDATE cars SET current_km = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?", km, carID);
    if (!up) return fail("could not save the reading: {}", up.error().message);
    row.After = ledger::entitySnapshot(tx, "car", carID);
    if (auto e = ledger::writeEventIn(tx, row); !e) return fail("could not save the reading: {}", e.error().message);
    return ok();
  });
  if (!written) return std::unexpected(written.error());
  wsupport::publishWrite("car.updated", wc, carID);
  return WriteResult{.CarID = carID, .Summary = summary};
}

// Writes to recurring_charges and always adds a row. A charge of the same category that is already
// running is left as it is and only mentioned in the prompt.
Result<WriteResult> addRecurringCharge(const mcp::Call& call, WriteCtx& wc, const json& a) {
  std::string category = argText(a, "category");
  // The list of categories is built only for the error message; the decision is made by
  // KindOffered with the same offer flag, so test and message agree.
  if (!model::KindOffered(category, model::kOfferCharge)) {
    auto charges = model::KindsOffered(model::kOfferCharge);
    std::vector<std::string> all(charges.begin(), charges.end());
    return fail("unknown category {}; use one of: {}", goQuote(category), joined(all));
  }
  auto period = MOVANTRA_TRY(parseChargePeriod(argText(a, "period")));
  double amount = argNumber(a, "amount_chf").value_or(0);
  // Unlike add_entry, a negative amount is refused. The form of the test also turns away NaN.
  if (!(amount > 0)) return fail("a recurring charge needs a positive amount");
  // parseChargeWindow: each date when given, then their order.
  std::optional<model::Time> start, end;
  for (auto [key, dest] : {std::pair{"start_date", &start}, std::pair{"end_date", &end}}) {
    std::string text = argText(a, key);
    // Only a truly empty text means "not given". A text of blanks goes on to parseMCPDate and is
    // refused.
    if (text.empty()) continue;
    auto d = parseMCPDate(text);
    if (!d) return fail("{}: {}", key, d.error().message);
    *dest = *d;
  }
  // Equal dates pass, so a charge may cover a single day. With only one of the two dates given
  // there is no order to check.
  if (start && end && *end < *start) return fail("the charge ends before it starts");
  std::string carID = argText(a, "car_id");
  auto car = MOVANTRA_TRY(wc.requireWritableCar(carID));
  // CHF 50 a month shows as CHF 600.00 a year, CHF 100 a quarter as CHF 400.00. The last branch
  // means "year", as parseChargePeriod lets nothing else through. The yearly figure is for the
  // prompt only; the row stores the amount and the period.
  double perYear = amount * (period == "week" ? 52 : period == "month" ? 12 : period == "quarter" ? 4 : 1);
  std::string summary = fmt::format("{}: {}, CHF {:.2f} per {} (CHF {:.2f} a year)", labelOf(car), category, amount,
                                    period, perYear);
  // Adding a second insurance when the first should have been changed would count both, so the
  // prompt says so and names the tool for changes.
  if (int64_t n = runningCharges(*wc.db, carID, category); n > 0)
    summary += fmt::format(
        " \xE2\x80\x94 NOTE this car already has {} running {} charge(s); this ADDS to them rather than replacing. "
        "To change an existing one, use update_recurring_charge",
        n, category);
  std::optional<std::string> startText, endText;
  // Assigns and appends in one step, so the prompt shows the same text that is bound to the row.
  // Without a date the optional stays unset and the prompt does not mention it.
  if (start) summary += " from " + *(startText = model::formatDate(*start));
  if (end) summary += " until " + *(endText = model::formatDate(*end));
  MOVANTRA_TRY(confirm(call, wc.stateKey, summary + ". Add this fixed cost?"));

  std::string id = newMCPID();
  auto written = inTransaction(*wc.db, [&](db::Tx& tx) -> Result<void> {
    auto ins = tx.exec(
        "INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date, end_date) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        id, carID, category, amount, period, startText, endText);
    if (!ins) return fail("could not add the charge: {}", ins.error().message);
    if (auto e = ledger::writeEventIn(tx, mutation(wc, carID, "recurring_charge", id, "create")); !e)
      return fail("could not add the charge: {}", e.error().message);
    return ok();
  });
  if (!written) return std::unexpected(written.error());
  // Announced as a change to the car, since no journal entry was added. For the same reason the
  // result carries no entry id.
  wsupport::publishWrite("car.updated", wc, carID);
  return WriteResult{.CarID = carID, .Summary = summary};
}

Result<WriteResult> addBatteryReading(const mcp::Call& call, WriteCtx& wc, const json& a) {
  auto date = MOVANTRA_TRY(parseMCPDate(argText(a, "date")));
  double soh = argNumber(a, "soh_percent").value_or(0);
  // 100 is accepted and 0 is not, and a missing value arrives as 0. Writing the valid range and
  // negating it also refuses NaN, which two separate comparisons for "too low" and "too high"
  // would let pass.
  if (!(soh > 0 && soh <= 100)) return fail("state of health must be a percentage between 0 and 100");
  std::string source = argText(a, "source");
  // An exact match on three words, because readings are kept apart by source; a free spelling such
  // as "OBD" would start a group of its own.
  if (source != "dashboard" && source != "obd" && source != "certificate")
    return fail("source must be dashboard, obd or certificate");
  std::string carID = argText(a, "car_id");
  auto car = MOVANTRA_TRY(wc.requireWritableCar(carID));
  std::string day = model::formatDate(date);
  // One decimal in the prompt, while the row keeps the number as given: 91.26 is shown as 91.3%
  // and stored as 91.26.
  std::string summary = fmt::format("{}: battery {:.1f}% on {} ({})", labelOf(car), soh, day, source);
  MOVANTRA_TRY(confirm(call, wc.stateKey, summary + ". Record this reading?"));

  std::string id = newMCPID();
  auto written = inTransaction(*wc.db, [&](db::Tx& tx) -> Result<void> {
    auto ins = tx.exec("INSERT INTO battery_readings (id, car_id, date, soh_pct, source, note) VALUES (?, ?, ?, ?, ?, ?)",
                       id, carID, day, soh, source, argText(a, "note"));
    if (!ins) return fail("could not save the reading: {}", ins.error().message);
    if (auto e = ledger::writeEventIn(tx, mutation(wc, carID, "battery_reading", id, "create")); !e)
      return fail("could not save the reading: {}", e.error().message);
    return ok();
  });
  if (!written) return std::unexpected(written.error());
  // Sent as car.updated, as the reading belongs to the car and not to the journal; entry.added is
  // kept for rows in entries.
  wsupport::publishWrite("car.updated", wc, carID);
  return WriteResult{.CarID = carID, .Summary = summary};
}

using mcp::field;
using mcp::optionalField;

// One place for the type of car_id, so a tighter rule for it would reach every tool that takes a
// car.
json carIDField() { return mcp::string(); }

}  // namespace

// Each tool registered here gets the shared hints, the shared output schema and the withWrite
// frame around fn. A write function must not be set as a handler directly, since it would then run
// without the permission check, the gate and the audit log.
void addWriteTool(mcp::Server& server, const WriteDeps& deps, std::string name, std::string title,
                  std::string description, json input, WriteFn fn) {
  mcp::Tool t;
  // Copied, not moved, because the name is needed once more for withWrite below. The title is
  // copied for the same reason.
  t.name = name;
  t.title = title;
  t.description = std::move(description);
  t.annotations = writeAnnotations(title);
  t.inputSchema = std::move(input);
  t.outputSchema = writeOutputSchema();
  // The name given here goes into the signature of each confirmation, while confirm checks against
  // call.tool. Both must be the registered name, or every accepted answer would be refused as
  // changed.
  t.handler = withWrite(deps, name, std::move(fn));
  server.addTool(std::move(t));
}

void AddWriteTools(mcp::Server& server, const WriteDeps& given) {
  WriteDeps deps = given;
  // One gate for all tools: the pointer is copied into each handler, so add_fill also waits while
  // add_entry is writing. It is created on a copy of the given settings, and a gate that the
  // caller supplied is kept.
  if (!deps.WriteGate) deps.WriteGate = std::make_shared<std::timed_mutex>();
  auto add = [&](std::string name, std::string title, std::string description, json input, WriteFn fn) {
    addWriteTool(server, deps, std::move(name), std::move(title), std::move(description), std::move(input),
                 std::move(fn));
  };
  const std::string carID = "The car's id, from list_cars.";
  // Only make and model are required. The handler does not resolve a VIN or a code by calling the
  // other tools, which is why the description tells the assistant to do so first.
  add("create_car", "Add a car",
      "Adds a car to the garage. If you have a Swiss type-approval code (Typengenehmigung) or a VIN, resolve it "
      "first with tg_lookup or vin_decode and pass the code as tg_code: the factory specifications, emissions and "
      "energy label are then filled in automatically. Asks the user for confirmation before saving.",
      mcp::object({
          field("make", mcp::string(), "Manufacturer, e.g. Land Rover."),
          field("model", mcp::string(), "Model name, e.g. Defender 90."),
          optionalField("model_year", mcp::integer(), "Year of manufacture."),
          optionalField("tg_code", mcp::string(),
                        "Swiss type-approval code; supplying it fills the factory specifications automatically. "
                        "Prefer to resolve one first with the public tg_lookup or vin_decode tool."),
          optionalField("vin", mcp::string(), "Vehicle identification number."),
          optionalField("odometer_km", mcp::integer(-wsupport::kMaxOdometerKm, wsupport::kMaxOdometerKm),
                        "Current odometer reading in kilometres."),
          optionalField("purchase_price_chf", mcp::number(-wsupport::kMaxAmountCHF, wsupport::kMaxAmountCHF),
                        "What was paid for the car, in CHF."),
          optionalField("drivetrain", mcp::string(), "One of benzin, diesel, elektro, hybrid, phev, wasserstoff, gas."),
          optionalField("license_plate", mcp::string(), "Registration plate, e.g. ZH 123456."),
          optionalField("first_registration", mcp::string(),
                        "Date of first registration (Inverkehrsetzung), YYYY-MM-DD. It stands on the Fahrzeugausweis "
                        "and cannot be derived from the type approval."),
          optionalField("stammnummer", mcp::string(), "Swiss Stammnummer, e.g. 123.456.789."),
          optionalField("color", mcp::string()),
          optionalField("nickname", mcp::string()),
          optionalField("purchase_date", mcp::string(),
                        "When the car was bought, YYYY-MM-DD. It starts the holding period every per-day figure "
                        "divides by."),
          optionalField("purchase_odometer_km", mcp::integer(-wsupport::kMaxOdometerKm, wsupport::kMaxOdometerKm),
                        "Odometer reading AT PURCHASE. A used car needs it: kilometres driven are measured from it, "
                        "and leaving it out counts the earlier kilometres as the owner's and makes every cost per "
                        "kilometre look far cheaper than it is."),
      }),
      createCar);
  // The categories and reasons in these texts are plain words for the assistant. The check itself
  // uses updateEntryCategories and kServiceReasons, so a change to either list needs a change
  // here.
  add("add_entry", "Record a cost",
      "Records one cost in a car's journal, such as a service invoice, a tyre set or a fee. Asks the user for "
      "confirmation, restating the parsed figures, before saving.",
      mcp::object({
          field("car_id", carIDField(), carID),
          field("date", mcp::string(), "Date of the cost, YYYY-MM-DD."),
          field("amount_chf", mcp::number(-wsupport::kMaxAmountCHF, wsupport::kMaxAmountCHF),
                "Amount in CHF, positive for a cost."),
          field("category", mcp::string(), "One of werkstatt, tires, upgrade, cleaning, parking_adhoc, fee, other."),
          optionalField("description", mcp::text(mcp::kMaxFreeText),
                        "What the cost was for, as it should appear in the journal."),
          optionalField("odometer_km", mcp::integer(-wsupport::kMaxOdometerKm, wsupport::kMaxOdometerKm),
                        "Odometer reading at the time, if known."),
          optionalField("service_items", mcp::arrayOf(mcp::string()),
                        "What was actually done, as service catalogue keys, e.g. oil or timing_belt. Supplying them "
                        "lets the system reset the service interval and time the next reminder; without them only "
                        "the cost is recorded."),
          optionalField("service_reason", mcp::string(),
                        "Why: one of wear, age, damage, preventive, seasonal, recall, mfk. A worn-out part and a "
                        "crash repair are not the same signal."),
      }),
      addEntry);
  // The schema allows a quantity of 0 and negative amounts, and addFill refuses both with a
  // message of its own. The unit is free text, so that parseFillUnit can accept "litres" as well
  // as "L".
  add("add_fill", "Log a refuel or a charge",
      "Records one tank of fuel or one charge: how much went in, what it cost and the odometer at the time. This is "
      "the entry that feeds measured consumption: litres per 100 km come from the distance between consecutive "
      "fills, so a logged fill improves the energy figures for every kilometre since the last one. Use it rather "
      "than add_entry, which does not take a quantity.",
      mcp::object({
          field("car_id", carIDField(), carID),
          field("date", mcp::string(), "Date of the fill, YYYY-MM-DD."),
          field("unit", mcp::string(),
                "L for a liquid-fuel fill, kWh for a charge; a plug-in hybrid takes both, one "
                "fill at a time."),
          field("quantity", mcp::number(0, 1e6), "How much was dispensed, in that unit."),
          field("amount_chf", mcp::number(-wsupport::kMaxAmountCHF, wsupport::kMaxAmountCHF),
                "What was paid, in CHF. May be zero: a charge at work or on a free charger is a real fill whose "
                "kilowatt-hours still count."),
          optionalField("odometer_km", mcp::integer(-wsupport::kMaxOdometerKm, wsupport::kMaxOdometerKm),
                        "Odometer reading at the pump. Supply it whenever known: consumption is measured from the "
                        "distance between fills, and a fill without it costs money correctly and measures nothing."),
          optionalField("distance_km", mcp::integer(-wsupport::kMaxOdometerKm, wsupport::kMaxOdometerKm),
                        "Kilometres covered on the previous tank, when the trip meter was read instead of the "
                        "odometer."),
          optionalField("note", mcp::text(mcp::kMaxFreeText), "Anything worth recording, e.g. the station."),
      }),
      addFill);
  // The range in the schema is the same symmetric one as for the other readings. The rule that the
  // value must be at least 1 is in addOdometer.
  add("add_odometer", "Update the odometer",
      "Sets a car's current odometer reading, the master input for cost per kilometre and for service-interval "
      "timing. Keeping it current improves every other figure.",
      mcp::object({field("car_id", carIDField(), carID),
                   field("odometer_km", mcp::integer(-wsupport::kMaxOdometerKm, wsupport::kMaxOdometerKm),
                         "The current odometer reading in kilometres.")}),
      addOdometer);
  // The description says that the amount is per period, because addRecurringCharge multiplies it:
  // an annual total of 1200 sent with "month" would show as CHF 14400.00 a year, which the prompt
  // lets the user notice.
  add("add_recurring_charge", "Add a fixed cost",
      "Records a cost that recurs on a schedule rather than once: insurance, motor-vehicle tax, the motorway "
      "vignette, a garage or parking rent. These are the second-largest bucket in most cars' cost of ownership and "
      "the one nobody remembers to enter. They accrue whether or not the car is driven, so on a lightly used car "
      "they change the cost per kilometre more than anything else.",
      mcp::object({
          field("car_id", carIDField(), carID),
          field("category", mcp::string(), "One of insurance, tax, vignette, parking_fixed, other."),
          field("amount_chf", mcp::number(-wsupport::kMaxAmountCHF, wsupport::kMaxAmountCHF),
                "The amount per period in CHF, not the annual total unless the period "
                "is a year."),
          field("period", mcp::string(), "How often it is paid: week, month, quarter or year."),
          optionalField("start_date", mcp::string(),
                        "When it starts applying, YYYY-MM-DD. Defaults to the car's purchase, or its first record."),
          optionalField("end_date", mcp::string(),
                        "When it stops applying, YYYY-MM-DD. Leave out for an ongoing "
                        "charge."),
      }),
      addRecurringCharge);
  // The schema sets no limits on soh_percent, so a value such as 120 reaches addBatteryReading and
  // gets its plain message about the range.
  add("add_battery_reading", "Record battery health",
      "Records a traction-battery state-of-health reading for an electric car or a plug-in hybrid. The source always "
      "counts and is always stored: a dashboard estimate and a lab certificate are not comparable, so curves are "
      "never mixed across methods.",
      mcp::object({
          field("car_id", carIDField(), carID),
          field("date", mcp::string(), "Date of the reading, YYYY-MM-DD."),
          field("soh_percent", mcp::number(), "State of health in percent (0 to 100)."),
          field("source", mcp::string(), "Where the figure came from: dashboard, obd or certificate. These are not "
                                         "comparable, so the source is always recorded."),
          optionalField("note", mcp::text(mcp::kMaxFreeText)),
      }),
      addBatteryReading);
  // Gets deps and not given, so the correction and status tools receive the gate created above.
  // With given they could end up without one and write at the same time as the tools registered
  // here.
  addCorrectionTools(server, deps);
  addStatusTools(server, deps);
}

}  // namespace movantra::features::assistant
