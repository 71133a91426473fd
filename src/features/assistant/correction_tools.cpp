// The three correction tools: update_entry, update_recurring_charge and
// update_car. Each reads the stored row, builds its diff (assignments with
// column names fixed here, their bound values and one readable change per
// field, kept in step), asks for confirmation, and then runs one UPDATE
// together with its audit record.
#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "core/goquote.hpp"
#include "core/govalue.hpp"
#include "core/text.hpp"
#include "db/db.hpp"
#include "features/assistant/write_support.hpp"
#include "features/assistant/write_tools.hpp"
#include "model/catalog.hpp"

namespace movantra::features::assistant {

namespace ws = wsupport;
using mcp::json;

// Makes a text visible inside a change line: blank text reads (empty) instead of a pair of quotes,
// and anything else is quoted, so its start and end stay clear between the label and the arrow.
std::string mcpQuoted(std::string_view text) {
  if (trimSpace(text).empty()) return "(empty)";
  return goQuote(text);
}

namespace {

// These names double as the column names of cars that updateCarDiff may empty. A name added here
// also needs a branch there, or it passes validation and then changes nothing.
constexpr std::array<std::string_view, 3> kClearable = {"vin", "license_plate", "nickname"};
constexpr std::string_view kArrow = " \xE2\x80\x94 ";  // the dash between label and changes

// Brings a caller's field name to the spelling used in kClearable and maps the short form "plate"
// to "license_plate". Validation and diff both go through it, so they agree on which names are
// accepted.
std::string clearableName(std::string_view raw) {
  std::string f = wsupport::foldTrim(raw);
  return f == "plate" ? std::string("license_plate") : f;
}

}  // namespace

// Stops at the first name outside kClearable and quotes it as the caller wrote it. An empty list
// passes. updateCar runs this before it builds the diff, because updateCarDiff skips unknown names
// without a word.
Result<void> validateClearFields(const std::vector<std::string>& fields) {
  for (const auto& raw : fields) {
    std::string f = clearableName(raw);
    if (std::find(kClearable.begin(), kClearable.end(), f) == kClearable.end()) {
      std::vector<std::string> all(kClearable.begin(), kClearable.end());
      return fail("cannot clear {}; clearable fields are: {}", goQuote(raw), wsupport::joined(all));
    }
  }
  return ok();
}

namespace {

// A diff: the three lists kept in step, one change line per field.
struct Diff {
  // Pieces of the SET clause such as "date = ?". Their placeholders must come in the order of
  // values, since binding goes by position; an assignment with a fixed value has no entry in
  // values.
  std::vector<std::string> assignments;
  std::vector<wsupport::Bound> values;
  std::vector<std::string> changes;

  // The assignment becomes SQL text, so it must be built from names fixed in this file. What the
  // caller typed goes into value or into the readable change, never into assignment.
  void add(std::string assignment, wsupport::Bound value, std::string change) {
    assignments.push_back(std::move(assignment));
    values.push_back(std::move(value));
    changes.push_back(std::move(change));
  }
};

std::string change(std::string_view label, std::string_view from, std::string_view to) {
  return fmt::format("{} {} \xE2\x86\x92 {}", label, from, to);
}

// The day of a stored date or date-time, as YYYY-MM-DD; the text itself when
// it reads as neither.
std::string storedDay(std::string_view stored) {
  auto t = model::parseDateOrTime(stored);
  return t ? model::formatDate(*t) : std::string(stored);
}

// The entry as it stood before the confirmation; it supplies the old side of each change line and
// decides which corrections are allowed.
struct StoredEntry {
  std::string id, carID, date, description, category;
  double amount = 0;
  // 0 also stands for an entry stored without an odometer reading.
  int64_t km = 0;
  // Set on a fill, such as fuel by volume; its presence locks the category in updateEntryDiff.
  std::optional<double> quantity;
  std::string unit;
};

// Refuses a blank id before any query and tells a missing row from a failed read, so the caller
// learns whether to look up another id or whether the database gave an error.
Result<StoredEntry> requireEntry(const WriteCtx& wc, const std::string& id) {
  if (trimSpace(id).empty()) return fail("an entry id is required \xE2\x80\x94 call list_entries first");
  auto row = wc.db->queryRow(
      "SELECT id, car_id, date, COALESCE(description, ''), category, amount, COALESCE(km, 0), quantity, "
      "COALESCE(unit, '') FROM entries WHERE id = ?",
      id);
  if (!row) {
    if (row.error().is(db::kNoRows)) return fail("no entry with id {} in this garage", goQuote(id));
    return fail("could not read entry {}: {}", goQuote(id), row.error().message);
  }
  StoredEntry e;
  // The columns are read by position, so this block and the SELECT list must change together. Only
  // quantity is read as optional; COALESCE has already replaced NULL in description, km and unit.
  e.id = row->get<std::string>(0);
  e.carID = row->get<std::string>(1);
  e.date = row->get<std::string>(2);
  e.description = row->get<std::string>(3);
  e.category = row->get<std::string>(4);
  e.amount = row->get<double>(5);
  e.km = row->get<int64_t>(6);
  e.quantity = row->get<std::optional<double>>(7);
  e.unit = row->get<std::string>(8);
  return e;
}

const std::vector<std::string>& sortedEntryCategories() {
  // Built once, on first use; the set puts the names in alphabetical order for the error message
  // and drops duplicates.
  static const std::vector<std::string> sorted = [] {
    std::set<std::string> s(updateEntryCategories.begin(), updateEntryCategories.end());
    return std::vector<std::string>(s.begin(), s.end());
  }();
  return sorted;
}

// Leaves the reason key out when there is none: an item oil with reason wear gives
// [{"item":"oil","reason":"wear"}], without a reason [{"item":"oil"}].
std::string serviceTagsJSON(const std::vector<model::ServiceItemTag>& tags) {
  json arr = json::array();
  for (const auto& t : tags) {
    json one = {{"item", t.Item}};
    if (!t.Reason.empty()) one["reason"] = t.Reason;
    arr.push_back(std::move(one));
  }
  return arr.dump();
}

// Collects the supplied fields as a diff and writes nothing. An empty text or a missing number
// means "leave as it is", so a call without usable fields returns an empty diff, which updateEntry
// turns into an error. The first invalid field ends the whole call.
Result<Diff> updateEntryDiff(const StoredEntry& e, const json& a) {
  Diff d;
  if (std::string date = wsupport::text(a, "date"); !date.empty()) {
    auto t = MOVANTRA_TRY(parseMCPDate(date));
    // The parsed date is formatted again, so the stored value and the confirmation show the same
    // normal form.
    std::string day = model::formatDate(t);
    d.add("date = ?", day, change("date", storedDay(e.date), day));
  }
  // Tests whether an amount was given, not whether it is above 0: a correction to 0 has to get
  // through.
  if (auto amount = wsupport::number(a, "amount_chf"))
    d.add("amount = ?", *amount,
          change("amount", fmt::format("CHF {:.2f}", e.amount), fmt::format("CHF {:.2f}", *amount)));
  // Repeating the current category is no change, so it is neither validated nor written. This lets
  // a caller send back the category of a capital entry or a fill without being refused.
  if (std::string category(trimSpace(wsupport::text(a, "category"))); !category.empty() && category != e.category) {
    const auto& cats = updateEntryCategories;
    if (std::find(cats.begin(), cats.end(), category) == cats.end())
      return fail("unknown category {}; use one of: {}", goQuote(category), wsupport::joined(sortedEntryCategories()));
    // Quantity and unit only make sense together with the fill's category, so a row that has a
    // quantity keeps its category.
    if (e.quantity)
      return fail("this entry is a {} fill of {:.2f} {}; its category cannot be changed", e.category, *e.quantity,
                  e.unit);
    d.add("category = ?", category, change("category", e.category, category));
  }
  if (std::string description(trimSpace(wsupport::text(a, "description"))); !description.empty())
    d.add("description = ?", description,
          change("description", mcpQuoted(e.description), mcpQuoted(description)));
  // A reading of 0 or below counts as not supplied, so this tool cannot reset an entry's odometer.
  if (int64_t km = wsupport::integer(a, "odometer_km"); km > 0)
    d.add("km = ?", km, change("odometer", fmt::format("{} km", e.km), fmt::format("{} km", km)));
  auto items = wsupport::texts(a, "service_items");
  std::string reason = wsupport::text(a, "service_reason");
  // A reason alone also enters this branch, so mcpServiceTags gets to judge the combination
  // instead of the reason being dropped silently.
  if (!items.empty() || !reason.empty()) {
    auto tags = MOVANTRA_TRY(mcpServiceTags(items, reason));
    std::vector<std::string> keys;
    for (const auto& t : tags) keys.push_back(t.Item);
    // The new list replaces the stored one as a whole. The old items are not loaded into
    // StoredEntry, so the change line says (replaced) where other fields show their old value.
    d.add("service_items_json = ?", serviceTagsJSON(tags),
          change("service items", "(replaced)", wsupport::joined(keys)));
  }
  return d;
}

// Runs in a fixed order: read the entry, check the request, check write access to its car,
// confirm, write, publish. Nothing is stored before confirm succeeds, and each earlier failure
// leaves the entry as it was.
Result<WriteResult> updateEntry(const mcp::Call& call, WriteCtx& wc, const json& a) {
  auto e = MOVANTRA_TRY(requireEntry(wc, wsupport::text(a, "entry_id")));
  bool capital = e.category == "buy" || e.category == "sell";
  // Purchase and sale entries feed the car's depreciation, so their category and service items are
  // closed to correction while amount and date stay open.
  if (capital) {
    std::string category(trimSpace(wsupport::text(a, "category")));
    if (!category.empty() && category != e.category)
      return fail(
          "this entry is a {}, a capital event; its amount and date can be corrected but it cannot be reclassified",
          e.category);
    if (!wsupport::texts(a, "service_items").empty() || !wsupport::text(a, "service_reason").empty())
      return fail("a {} carries no service items", e.category);
  }
  auto d = MOVANTRA_TRY(updateEntryDiff(e, a));
  if (d.assignments.empty()) return fail("nothing to change: supply at least one field");
  // The car comes from the stored entry, not from the arguments, so access is checked against the
  // car that really owns the row.
  auto car = MOVANTRA_TRY(wc.requireWritableCar(e.carID));
  std::string summary = wsupport::label(car) + std::string(kArrow) + storedDay(e.date) + ": " +
                        wsupport::joined(d.changes, "; ");
  if (capital)
    summary += fmt::format(" (this is the car's {}, so correcting it restates its depreciation)",
                           e.category == "sell" ? "sale proceeds" : "purchase price");
  // The summary the user confirms is the same text that the result returns, so both describe the
  // same changes.
  MOVANTRA_TRY(confirm(call, wc.stateKey, summary + ". Apply these corrections?"));

  // Update, snapshots and audit record share one transaction. Each failure is returned from the
  // body, so a correction whose audit record could not be written is reported as failed.
  auto written = wsupport::inTx(*wc.db, [&](db::Tx& tx) -> Result<void> {
    auto row = wsupport::mutation(wc, e.carID, "entry", e.id, "update");
    // Must be taken before the UPDATE runs; afterwards the old values could no longer be read from
    // the table.
    row.Before = ledger::entitySnapshot(tx, "entry", e.id);
    auto up = wsupport::execUpdate(tx, "UPDATE entries SET ", d.assignments, d.values, " WHERE id = ?", {e.id});
    if (!up) return fail("could not apply the corrections: {}", up.error().message);
    row.After = ledger::entitySnapshot(tx, "entry", e.id);
    if (auto w = ledger::writeEventIn(tx, row); !w)
      return fail("could not apply the corrections: {}", w.error().message);
    return ok();
  });
  if (!written) return std::unexpected(written.error());
  // Published only once the transaction has succeeded, so listeners that read the entry again find
  // the corrected values.
  wsupport::publishWrite("entry.updated", wc, e.carID, e.id);
  return WriteResult{.CarID = e.carID, .EntryID = e.id, .Summary = summary};
}

// ---- update_recurring_charge

struct TaxChargeRow {
  std::string id, carID, category, period;
  double amount = 0;
  // No value means an open side: a charge without an end is still running as far as this row says.
  std::optional<std::string> start, end;
};

Result<TaxChargeRow> requireCharge(const WriteCtx& wc, const std::string& id) {
  if (trimSpace(id).empty()) return fail("a charge id is required \xE2\x80\x94 call get_car first");
  auto row = wc.db->queryRow(
      "SELECT id, car_id, category, amount, period, start_date, end_date FROM recurring_charges WHERE id = ?", id);
  if (!row) {
    if (row.error().is(db::kNoRows)) return fail("no recurring charge with id {} in this garage", goQuote(id));
    return fail("could not read charge {}: {}", goQuote(id), row.error().message);
  }
  TaxChargeRow c;
  c.id = row->get<std::string>(0);
  c.carID = row->get<std::string>(1);
  c.category = row->get<std::string>(2);
  c.amount = row->get<double>(3);
  c.period = row->get<std::string>(4);
  c.start = row->get<std::optional<std::string>>(5);
  c.end = row->get<std::optional<std::string>>(6);
  return c;
}

// Turns a period into its yearly factor for the confirmation line: CHF 120 per quarter shows as
// 480.00 a year. Any other period, including "year", counts once.
double periodsPerYear(std::string_view period) {
  return period == "week" ? 52 : period == "month" ? 12 : period == "quarter" ? 4 : 1;
}

// Amount and period are treated as one change, start and end as separate ones. Fields that were
// not supplied start from the stored charge, so the confirmation can show the full old and new
// rate even when only one half changes.
Result<Diff> updateChargeDiff(const json& a, const TaxChargeRow& c) {
  Diff d;
  std::string period = c.period;
  std::string periodIn = wsupport::text(a, "period");
  if (!periodIn.empty()) {
    auto p = MOVANTRA_TRY(parseChargePeriod(periodIn));
    period = p;
  }
  double amount = c.amount;
  auto amountIn = wsupport::number(a, "amount_chf");
  if (amountIn) {
    // Also refuses a value that is not a number. Zero is no way to stop a charge, because it would
    // wipe out the cost of the years already paid.
    if (!(*amountIn > 0)) return fail("a recurring charge needs a positive amount; to stop it, set end_date");
    amount = *amountIn;
  }
  // Both columns are written even if one stays the same. Changing CHF 50 per month to a period of
  // year reads as 600.00 a year before and 50.00 a year after, which exposes an amount that was
  // not converted.
  if (amountIn || !periodIn.empty()) {
    std::string line = fmt::format("CHF {:.2f} per {} ({:.2f} a year) \xE2\x86\x92 CHF {:.2f} per {} ({:.2f} a year)",
                                   c.amount, c.period, c.amount * periodsPerYear(c.period), amount, period,
                                   amount * periodsPerYear(period));
    // One readable line covers two columns, so the period is pushed by hand right after the
    // amount. Its assignment and its value must be added together, or the later placeholders bind
    // the wrong values.
    d.add("amount = ?", amount, line);
    d.assignments.push_back("period = ?");
    d.values.push_back(period);
    // A typed amount is a confirmed one; a new period alone keeps the flag.
    if (amountIn) d.assignments.push_back("is_estimated = 0");
  }
  std::optional<model::Time> start;
  // A stored start that cannot be read leaves start empty, and the order check below is then
  // skipped.
  if (c.start) start = model::parseDateOrTime(*c.start);
  if (std::string s = wsupport::text(a, "start_date"); !s.empty()) {
    auto t = parseMCPDate(s);
    if (!t) return fail("start_date: {}", t.error().message);
    // The end below is held against the start this call sets.
    start = *t;
    std::string day = model::formatDate(*t);
    d.add("start_date = ?", day, "starts " + day);
  }
  if (std::string s = wsupport::text(a, "end_date"); !s.empty()) {
    auto t = parseMCPDate(s);
    if (!t) return fail("end_date: {}", t.error().message);
    // An end on the start day itself is allowed; only an earlier one is refused.
    if (start && *t < *start) return fail("the charge would end before it starts");
    std::string day = model::formatDate(*t);
    d.add("end_date = ?", day, "ends " + day);
  }
  return d;
}

// Follows the same order as updateEntry: the charge is read and the diff built before access is
// checked, and the write waits for the confirmation. Its audit record names the charge but takes
// no snapshots before and after.
Result<WriteResult> updateRecurringCharge(const mcp::Call& call, WriteCtx& wc, const json& a) {
  auto c = MOVANTRA_TRY(requireCharge(wc, wsupport::text(a, "charge_id")));
  auto d = MOVANTRA_TRY(updateChargeDiff(a, c));
  if (d.assignments.empty()) return fail("nothing to change: supply an amount, a period or an end date");
  auto car = MOVANTRA_TRY(wc.requireWritableCar(c.carID));
  std::string summary = fmt::format("{}{}{}: {}", wsupport::label(car), kArrow, c.category,
                                    wsupport::joined(d.changes, "; "));
  MOVANTRA_TRY(confirm(call, wc.stateKey, summary + ". Apply this?"));

  auto written = wsupport::inTx(*wc.db, [&](db::Tx& tx) -> Result<void> {
    auto up = wsupport::execUpdate(tx, "UPDATE recurring_charges SET ", d.assignments, d.values, " WHERE id = ?",
                                   {c.id});
    if (!up) return fail("could not amend the charge: {}", up.error().message);
    if (auto w = ledger::writeEventIn(tx, wsupport::mutation(wc, c.carID, "recurring_charge", c.id, "update")); !w)
      return fail("could not amend the charge: {}", w.error().message);
    return ok();
  });
  if (!written) return std::unexpected(written.error());
  // A charge has no event of its own here; its change is announced as a change of the car.
  wsupport::publishWrite("car.updated", wc, c.carID);
  return WriteResult{.CarID = c.carID, .Summary = summary};
}

// ---- update_car

std::string shown(const std::optional<std::string>& v) { return v && !v->empty() ? *v : "(unset)"; }

// Builds the changes in two passes, first the fields to set and then those to clear. It cannot
// fail: names in "clear" must have passed validateClearFields, and numbers of 0 or below count as
// not supplied.
Diff updateCarDiff(const model::Car& car, const json& a) {
  Diff d;
  std::string oldKm = car.CurrentKm ? fmt::format("{} km", *car.CurrentKm) : "(unset)";
  std::string oldPrice = car.NewPrice ? fmt::format("CHF {:.2f}", *car.NewPrice) : "(unset)";
  // An empty or blank text is skipped rather than stored, which is why emptying a field needs the
  // separate "clear" list. The column name comes from the literals in the calls below.
  auto setText = [&](const char* key, const char* column, const char* label, const std::optional<std::string>& old) {
    std::string v(trimSpace(wsupport::text(a, key)));
    if (!v.empty()) d.add(fmt::format("{} = ?", column), v, change(label, shown(old), v));
  };
  if (int64_t km = wsupport::integer(a, "odometer_km"); km > 0)
    d.add("current_km = ?", km, change("odometer", oldKm, fmt::format("{}", km)));
  setText("vin", "vin", "VIN", car.VIN);
  if (auto price = wsupport::number(a, "new_price_chf"); price && *price > 0)
    d.add("new_price = ?", *price, change("list price when new", oldPrice, goNumberText(*price)));
  setText("license_plate", "license_plate", "plate", car.LicensePlate);
  setText("nickname", "nickname", "nickname", car.Nickname);
  // Clearing binds an empty text as the new value and shows the old one beside (removed), so the
  // user sees what will be lost.
  for (const auto& raw : wsupport::texts(a, "clear")) {
    std::string f = clearableName(raw);
    if (f == "vin") d.add("vin = ?", std::string(), change("VIN", shown(car.VIN), "(removed)"));
    else if (f == "license_plate")
      d.add("license_plate = ?", std::string(), change("plate", shown(car.LicensePlate), "(removed)"));
    else if (f == "nickname") d.add("nickname = ?", std::string(), change("nickname", shown(car.Nickname), "(removed)"));
  }
  return d;
}

Result<WriteResult> updateCar(const mcp::Call& call, WriteCtx& wc, const json& a) {
  // Comes first, so a misspelt field name fails the whole call before the car is loaded and no
  // other correction is applied without it.
  MOVANTRA_TRY(validateClearFields(wsupport::texts(a, "clear")));
  std::string carID = wsupport::text(a, "car_id");
  auto car = MOVANTRA_TRY(wc.requireWritableCar(carID));
  Diff d = updateCarDiff(car, a);
  if (d.assignments.empty()) return fail("nothing to change: supply at least one field");
  std::string summary = wsupport::label(car) + ": " + wsupport::joined(d.changes, "; ");
  MOVANTRA_TRY(confirm(call, wc.stateKey, summary + ". Apply these corrections?"));

  auto written = wsupport::inTx(*wc.db, [&](db::Tx& tx) -> Result<void> {
    auto row = wsupport::mutation(wc, carID, "car", carID, "update");
    // Taken inside the transaction and before the UPDATE, so the audit record holds the old values
    // next to the new ones read below.
    row.Before = ledger::entitySnapshot(tx, "car", carID);
    std::string now = model::formatSQLiteTime(model::now());
    // The diff's values bind first, then now and carID for the fixed tail. The tail begins with a
    // comma, which is valid SQL only because an empty diff was refused above.
    auto up = wsupport::execUpdate(tx, "UPDATE cars SET ", d.assignments, d.values, ", updated_at = ? WHERE id = ?",
                                   {now, carID});
    if (!up) return fail("could not apply the corrections: {}", up.error().message);
    row.After = ledger::entitySnapshot(tx, "car", carID);
    if (auto w = ledger::writeEventIn(tx, row); !w)
      return fail("could not apply the corrections: {}", w.error().message);
    return ok();
  });
  if (!written) return std::unexpected(written.error());
  wsupport::publishWrite("car.updated", wc, carID);
  return WriteResult{.CarID = carID, .Summary = summary};
}

}  // namespace

// Registers the three tools, each with its argument schema and its handler. The argument names
// here must match the keys the handlers read; an optional field left out means that the stored
// value stays.
void addCorrectionTools(mcp::Server& server, const WriteDeps& deps) {
  using mcp::field;
  using mcp::optionalField;
  addWriteTool(
      server, deps, "update_entry", "Correct a journal entry",
      "Fixes a cost already in the journal: a wrong amount, date, category or description. Only the supplied fields "
      "change, and the confirmation shows each old value beside the new one. Use this instead of recording a second "
      "entry: a correction replaces the figure, a new entry adds to it.",
      mcp::object({
          field("entry_id", mcp::string(), "The entry's id, from list_entries."),
          optionalField("date", mcp::string(), "Corrected date, YYYY-MM-DD."),
          optionalField("amount_chf", mcp::number(-wsupport::kMaxAmountCHF, wsupport::kMaxAmountCHF),
                        "Corrected amount in CHF. Leaving it out keeps the amount; 0 is a real correction."),
          optionalField("category", mcp::string(),
                        "Corrected category: werkstatt, tires, upgrade, cleaning, parking_adhoc, fee or other."),
          optionalField("description", mcp::text(mcp::kMaxFreeText), "Corrected description."),
          optionalField("odometer_km", mcp::integer(-wsupport::kMaxOdometerKm, wsupport::kMaxOdometerKm),
                        "Corrected odometer reading at the time of the entry."),
          optionalField("service_items", mcp::arrayOf(mcp::string()),
                        "Replaces the service items on the entry (service catalogue keys, such as oil)."),
          optionalField("service_reason", mcp::string(),
                        "Why the items were replaced: wear, age, damage, preventive, seasonal, recall or mfk."),
      }),
      updateEntry);
  // The declared amount range reaches below 0, but updateChargeDiff accepts only positive amounts
  // and points to end_date for stopping a charge.
  addWriteTool(
      server, deps, "update_recurring_charge", "Amend or end a fixed cost",
      "Changes what a recurring cost is, or sets the date it stops, for example a premium that went up or an "
      "insurance that ended. A second charge does NOT replace the first: it accrues beside it and doubles the "
      "category. Setting end_date keeps the charge counted for the years it was actually paid.",
      mcp::object({
          field("charge_id", mcp::string(), "The charge's id, from get_car."),
          optionalField("amount_chf", mcp::number(-wsupport::kMaxAmountCHF, wsupport::kMaxAmountCHF),
                        "Corrected amount per period, in CHF."),
          optionalField("period", mcp::string(), "Corrected period: week, month, quarter or year."),
          optionalField("start_date", mcp::string(), "Corrected start date, YYYY-MM-DD."),
          optionalField("end_date", mcp::string(),
                        "The date the charge stops applying, YYYY-MM-DD. This is how a charge is ended: it keeps "
                        "accruing for the years it was actually paid and stops after."),
      }),
      updateRecurringCharge);
  addWriteTool(
      server, deps, "update_car", "Correct a car's details",
      "Corrects a car's recorded details. Only the supplied fields change. The confirmation shows old beside new, "
      "and the change is recorded in the car's history with both values, so it can be reviewed or reverted.",
      mcp::object({
          field("car_id", mcp::string(), "The car's id, from list_cars."),
          optionalField("odometer_km", mcp::integer(-wsupport::kMaxOdometerKm, wsupport::kMaxOdometerKm),
                        "Corrected odometer reading."),
          optionalField("vin", mcp::string(), "Corrected VIN."),
          optionalField("new_price_chf", mcp::number(-wsupport::kMaxAmountCHF, wsupport::kMaxAmountCHF),
                        "Corrected list price when new, in CHF."),
          optionalField("license_plate", mcp::string(), "Corrected licence plate."),
          optionalField("nickname", mcp::string(), "Corrected nickname."),
          optionalField("clear", mcp::arrayOf(mcp::string()),
                        "Fields to empty rather than set: vin, license_plate or nickname. This is the way to remove a "
                        "wrong value; supplying an empty text does nothing."),
      }),
      updateCar);
}

}  // namespace movantra::features::assistant
