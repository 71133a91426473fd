// The five tools that change a car's state rather than its costs:
// set_service_due, record_inspection, publish_car, update_showcase and
// dispose_car. Each checks and reads first, asks for confirmation, and then
// writes its rows together with their audit record in one transaction.
#include <algorithm>

#include <fmt/format.h>

#include "core/goquote.hpp"
#include "core/text.hpp"
#include "db/db.hpp"
#include "features/assistant/write_support.hpp"
#include "features/assistant/write_tools.hpp"
#include "model/catalog.hpp"

namespace movantra::features::assistant {

namespace ws = wsupport;
using mcp::json;

// Folds and trims the word, then maps it to a label for the summary, the column that takes the
// date and the due columns to empty. recordInspection builds its SQL from these names, so a new
// kind needs real columns of the cars table here.
Result<InspectionKind> parseInspectionKind(std::string_view kind) {
  std::string k = wsupport::foldTrim(kind);
  if (k == "mfk" || k == "mfk_inspection" || k == "roadworthiness")
    return InspectionKind{"MFK", "mfk_last_date", {"mfk_next_due", "mfk_convocation_date"}};
  if (k == "abgas" || k == "emissions" || k == "abgaswartung")
    return InspectionKind{"Abgaswartung", "abgas_last_date", {"abgas_next_due"}};
  // The message quotes the word as it came in, not its folded form, so the caller recognises its
  // own input.
  return fail("kind must be mfk or abgaswartung, got {}", goQuote(kind));
}

// Turns the date argument into a point in time and refuses one more than a day ahead. With now at
// 10 March 09:00 the limit is 11 March 09:00: 11 March, read as midnight, passes, while 12 March
// is refused.
Result<model::Time> inspectionDay(std::string_view date, std::chrono::system_clock::time_point now) {
  // chrono does not narrow to a coarser tick by itself, so the cast to microseconds has to be
  // explicit.
  auto at = std::chrono::time_point_cast<std::chrono::microseconds>(now);
  // Without a date the result is this very moment, time of day included; recordInspection cuts it
  // to a day with formatDate.
  if (date.empty()) return at;
  auto t = parseMCPDate(date, now);
  if (!t) return t;
  // A date stands for its midnight in UTC: tomorrow passes all day long.
  if (*t > at + std::chrono::days(1)) return fail("an inspection cannot be recorded before it happens");
  return t;
}

// Reduces English and German spellings to three stored words. disposeCar compares the result with
// "sold", so a new synonym must return one of these words and not itself.
Result<std::string> parseDisposalReason(std::string_view reason) {
  std::string r = wsupport::foldTrim(reason);
  if (r == "sold" || r == "verkauft") return std::string("sold");
  if (r == "scrapped" || r == "scrap" || r == "verschrottet") return std::string("scrapped");
  if (r == "gifted" || r == "gift" || r == "verschenkt") return std::string("gifted");
  return fail("reason must be sold, scrapped or gifted, got {}", goQuote(reason));
}

// Finds or creates the interval row of this car and item, then writes the due point to it, and
// returns the row's id for the audit record. Creating and updating are two statements, so the
// caller passes a transaction to keep a half-made row from staying behind.
Result<std::string> upsertServiceDue(db::Conn& db, std::string_view carID, std::string_view item,
                                     std::optional<model::Time> dueDate, int64_t dueKm, bool clear) {
  std::string id;
  auto found = db.queryValue<std::string>("SELECT id FROM service_intervals WHERE car_id = ? AND item = ? LIMIT 1",
                                          carID, item);
  if (found) {
    id = *found;
  } else if (found.error().is(db::kNoRows)) {
    // Only the "no rows" error leads here; any other read error ends the call, since inserting
    // after a failed read could add a second row for the same item.
    id = newMCPID();
    // Both intervals start at 0, as the car stated a due point and no interval; the UPDATE below
    // fills that point in.
    auto ins = db.exec(
        "INSERT INTO service_intervals (id, car_id, item, every_km, every_months) VALUES (?, ?, ?, 0, 0)", id, carID,
        item);
    if (!ins) return fail("could not track this service: {}", ins.error().message);
  } else {
    return fail("could not read the service interval: {}", found.error().message);
  }
  // Both columns are written on each call, and an empty optional is stored as NULL. A row due
  // 2027-08-01 that is then given only 107000 km therefore loses its date. With clear set, both
  // stay empty even if figures came along.
  std::optional<int64_t> km;
  std::optional<std::string> day;
  if (!clear && dueKm > 0) km = dueKm;
  if (!clear && dueDate) day = model::formatDate(*dueDate);
  auto up = db.exec("UPDATE service_intervals SET next_due_km = ?, next_due_date = ? WHERE id = ?", km, day, id);
  if (!up) return fail("could not save the due point: {}", up.error().message);
  return id;
}

namespace {

// Counted in bytes. The tool's schema and updateShowcase both use it, so the two limits cannot
// drift apart.
constexpr size_t kShowcaseLimit = 16384;

std::string nowText() { return model::formatSQLiteTime(model::now()); }

// The snapshot around one UPDATE of the car, and its audit record, in one
// transaction; failing names the write with what.
template <class F>
Result<void> carWrite(WriteCtx& wc, const std::string& carID, const char* verb, const char* what, F&& update) {
  // The order matters: Before is read ahead of the update and After behind it, both through the
  // same transaction, so the audit record shows exactly this change. An error from the update or
  // from the audit write is returned to inTx, so neither is kept without the other.
  return wsupport::inTx(*wc.db, [&](db::Tx& tx) -> Result<void> {
    auto row = wsupport::mutation(wc, carID, "car", carID, verb);
    row.Before = ledger::entitySnapshot(tx, "car", carID);
    if (auto up = update(tx); !up) return fail("{}: {}", what, up.error().message);
    row.After = ledger::entitySnapshot(tx, "car", carID);
    if (auto w = ledger::writeEventIn(tx, row); !w) return fail("{}: {}", what, w.error().message);
    return ok();
  });
}

// Checks the arguments, reads the car, asks for confirmation and only then opens the transaction.
// Nothing is written before the person agrees, and no transaction stays open while the question is
// pending.
Result<WriteResult> setServiceDue(const mcp::Call& call, WriteCtx& wc, const json& a) {
  std::string itemIn = wsupport::text(a, "item");
  std::string item = wsupport::foldTrim(itemIn);
  // The item must be a known key, because upsertServiceDue would otherwise create a row under
  // whatever word came in.
  auto valid = model::ServiceItems();
  if (std::find(valid.begin(), valid.end(), item) == valid.end())
    return fail("unknown service item {}; valid keys are: {}", goQuote(itemIn), wsupport::joined(valid));
  std::optional<model::Time> date;
  if (std::string d = wsupport::text(a, "next_due_date"); !d.empty()) {
    auto t = MOVANTRA_TRY(parseMCPDate(d));
    date = t;
  }
  int64_t km = wsupport::integer(a, "next_due_km");
  // The schema lets negative numbers through, so the refusal comes from here with a message that
  // says why.
  if (km < 0) return fail("an odometer reading cannot be negative");
  bool clear = wsupport::flag(a, "clear");
  // 0 counts as "no reading given". Without this check a call with neither figure would reach the
  // upsert and empty both columns, which only clear may do.
  if (!clear && !date && km == 0) return fail("give a date, an odometer reading, or clear:true");
  std::string carID = wsupport::text(a, "car_id");
  auto car = MOVANTRA_TRY(wc.requireWritableCar(carID));
  // An item without a catalogue entry is shown by its bare key.
  const auto* entry = model::CatalogLookup(item);
  // The escapes are the UTF-8 bytes of a long dash. A hex escape takes in each hex digit that
  // follows it, so the space after \x94 must stay.
  std::string summary = fmt::format("{} \xE2\x80\x94 {}: ", wsupport::label(car),
                                    entry ? std::string(entry->Label) : item);
  if (clear) {
    summary += "go back to Movantra's own estimate";
  } else {
    std::vector<std::string> parts;
    if (date) parts.push_back("due " + model::formatDate(*date));
    if (km >= 1) {
      std::string part = fmt::format("or at {} km", km);
      // Compares with the current reading, if there is one above 0. At 96000 km, a due point of
      // 107000 adds "(11000 km away)", while 90000 adds the note that it is 6000 km behind. The
      // note does not refuse the call: it lets the person spot a remaining distance given as a
      // reading.
      if (car.CurrentKm && *car.CurrentKm > 0) {
        int64_t at = *car.CurrentKm;
        part += km < at ? fmt::format(" \xE2\x80\x94 NOTE that is {} km BEHIND the current reading", at - km)
                        : fmt::format(" ({} km away)", km - at);
      }
      parts.push_back(std::move(part));
    }
    summary += wsupport::joined(parts, " ");
  }
  // A refused or failed confirmation returns here, ahead of any write.
  MOVANTRA_TRY(confirm(call, wc.stateKey, summary + ". Save this?"));

  auto written = wsupport::inTx(*wc.db, [&](db::Tx& tx) -> Result<void> {
    auto id = MOVANTRA_TRY(upsertServiceDue(tx, carID, item, date, km, clear));
    // The audit record names the interval row and not the car, which is why the upsert hands back
    // its id.
    if (auto w = ledger::writeEventIn(tx, wsupport::mutation(wc, carID, "service_interval", id, "update")); !w)
      return fail("could not save the due point: {}", w.error().message);
    return ok();
  });
  if (!written) return std::unexpected(written.error());
  // Sent only once the transaction has succeeded, so no event announces a change that was rolled
  // back.
  wsupport::publishWrite("car.updated", wc, carID);
  return WriteResult{.CarID = carID, .Summary = summary};
}

// Sets the date of the last inspection and empties the due columns of that kind, so that an old
// due date does not outlive the inspection that settled it.
Result<WriteResult> recordInspection(const mcp::Call& call, WriteCtx& wc, const json& a) {
  auto kind = MOVANTRA_TRY(parseInspectionKind(wsupport::text(a, "kind")));
  auto day = MOVANTRA_TRY(inspectionDay(wsupport::text(a, "date"), std::chrono::system_clock::now()));
  std::string carID = wsupport::text(a, "car_id");
  auto car = MOVANTRA_TRY(wc.requireWritableCar(carID));
  int64_t km = wsupport::integer(a, "odometer_km");
  std::string date = model::formatDate(day);
  std::string summary = fmt::format("{}: {} done on {}", wsupport::label(car), kind.label, date);
  if (km >= 1) summary += fmt::format(" at {} km", km);
  MOVANTRA_TRY(confirm(call, wc.stateKey, summary + ". Record this?"));

  // The columns come from the kind table above, never from the call.
  std::string sql = fmt::format("UPDATE cars SET {} = ?", kind.lastColumn);
  // For an MFK the statement becomes "UPDATE cars SET mfk_last_date = ?, mfk_next_due = NULL,
  // mfk_convocation_date = NULL", followed by the reading and the time. Column names cannot be
  // bound as parameters, so they are put into the text.
  for (const auto& col : kind.dueColumns) sql += fmt::format(", {} = NULL", col);
  sql += ", current_km = COALESCE(?, current_km), updated_at = ? WHERE id = ?";
  // Without a reading above 0 this stays empty and binds NULL, and COALESCE then keeps the stored
  // current_km.
  std::optional<int64_t> reading;
  if (km > 0) reading = km;
  auto written = carWrite(wc, carID, "update", "could not record the inspection", [&](db::Tx& tx) {
    // The values follow the order of the placeholders: date, reading, time, car. The NULL columns
    // take none, so this list fits both kinds.
    return tx.exec(sql, date, reading, nowText(), carID);
  });
  if (!written) return std::unexpected(written.error());
  wsupport::publishWrite("car.updated", wc, carID);
  return WriteResult{.CarID = carID, .Summary = summary};
}

// One tool for both directions: the flag picks the question and the stored value, and the audit
// verb is "publish" either way.
Result<WriteResult> publishCar(const mcp::Call& call, WriteCtx& wc, const json& a) {
  std::string carID = wsupport::text(a, "car_id");
  auto car = MOVANTRA_TRY(wc.requireWritableCar(carID));
  bool open = wsupport::flag(a, "public");
  std::string summary =
      open ? wsupport::label(car) +
                 ": PUBLISH to the public garage \xE2\x80\x94 anyone will be able to see this car, its costs and its "
                 "write-up"
           : wsupport::label(car) + ": take OUT of the public garage (it becomes private again)";
  MOVANTRA_TRY(confirm(call, wc.stateKey, summary + ". Proceed?"));
  auto written = carWrite(wc, carID, "publish", "could not change the car's visibility", [&](db::Tx& tx) {
    return tx.exec("UPDATE cars SET is_public = ?, updated_at = ? WHERE id = ?", open ? 1 : 0, nowText(), carID);
  });
  if (!written) return std::unexpected(written.error());
  wsupport::publishWrite("car.updated", wc, carID);
  return WriteResult{.CarID = carID, .Summary = summary};
}

Result<WriteResult> updateShowcase(const mcp::Call& call, WriteCtx& wc, const json& a) {
  std::string carID = wsupport::text(a, "car_id");
  auto car = MOVANTRA_TRY(wc.requireWritableCar(carID));
  // Trimmed before it is measured, so blank text counts as empty and removes the write-up, and
  // outer whitespace does not use up the limit.
  std::string review(trimSpace(wsupport::text(a, "review")));
  if (review.size() > kShowcaseLimit)
    return fail("the write-up is {} bytes; the limit is {}", review.size(), kShowcaseLimit);
  // The question carries the whole text and not an excerpt, so the person agrees to exactly what
  // will be stored.
  std::string summary = review.empty()
                            ? wsupport::label(car) + ": remove the public write-up"
                            : wsupport::label(car) + ": publish this write-up \xE2\x80\x94\n\n" + review + "\n";
  if (!car.IsPublic) summary += "\n(the car is not published, so this stays private until it is)";
  MOVANTRA_TRY(confirm(call, wc.stateKey, summary + "\nSave it?"));
  auto written = carWrite(wc, carID, "update", "could not save the write-up", [&](db::Tx& tx) {
    return tx.exec("UPDATE cars SET showcase_review = ?, updated_at = ? WHERE id = ?", review, nowText(), carID);
  });
  if (!written) return std::unexpected(written.error());
  wsupport::publishWrite("car.updated", wc, carID);
  return WriteResult{.CarID = carID, .Summary = summary};
}

// Marks the car as gone and, for a sale with a price, also adds the sale as an entry. The
// arguments are checked before the car is read, and a car that is already gone is refused, so a
// repeated call adds no second sale.
Result<WriteResult> disposeCar(const mcp::Call& call, WriteCtx& wc, const json& a) {
  auto reason = MOVANTRA_TRY(parseDisposalReason(wsupport::text(a, "reason")));
  std::string dateIn = wsupport::text(a, "date");
  std::optional<model::Time> given;
  if (!dateIn.empty()) {
    auto t = MOVANTRA_TRY(parseMCPDate(dateIn));
    given = t;
  }
  // day serves the question and the sale entry, while given goes on to disposeCarRow, which can so
  // tell a stated date from a missing one.
  model::Time day = given ? *given : model::now();
  // A missing price becomes 0, and 0 means no sale entry; a car can thus be marked as sold without
  // a price.
  double price = wsupport::number(a, "sale_price_chf").value_or(0);
  if (price < 0) return fail("a sale price cannot be negative");
  // Only a sale may carry a price: "gifted" with 500 is refused here, before anything is asked or
  // written.
  if (price > 0 && reason != "sold") return fail("a {} car has no sale price", reason);
  std::string carID = wsupport::text(a, "car_id");
  auto car = MOVANTRA_TRY(wc.requireWritableCar(carID));
  if (car.IsDisposed()) return fail("{} has already left the garage", wsupport::label(car));
  std::string date = model::formatDate(day);
  std::string summary = fmt::format("{}: mark as {} on {}", wsupport::label(car), reason, date);
  if (price > 0) summary += fmt::format(" for CHF {:.2f}", price);
  if (auto c = confirm(call, wc.stateKey,
                       summary + ". The car and its history stay; it moves out of the active garage. Proceed?");
      !c)
    return std::unexpected(c.error());

  // The sale and the disposal commit together: a disposal that fails leaves
  // no sale entry behind.
  auto written = wsupport::inTx(*wc.db, [&](db::Tx& tx) -> Result<void> {
    if (price > 0) {
      auto ins = tx.exec(
          "INSERT INTO entries (id, car_id, date, description, category, amount, km) VALUES (?, ?, ?, ?, ?, ?, ?)",
          newMCPID(), carID, date, "Verkauf", "sell", price, wsupport::integer(a, "odometer_km"));
      if (!ins) return fail("could not record the sale: {}", ins.error().message);
    }
    // Built by hand instead of through carWrite, since the sale entry has to share this
    // transaction. The two snapshots cover the car's row, not the entry.
    auto row = wsupport::mutation(wc, carID, "car", carID, "dispose");
    row.Before = ledger::entitySnapshot(tx, "car", carID);
    if (auto d = vehicles::disposeCarRow(tx, carID, reason, wc.services, given); !d)
      return fail("could not mark the car as gone: {}", d.error().message);
    row.After = ledger::entitySnapshot(tx, "car", carID);
    if (auto w = ledger::writeEventIn(tx, row); !w)
      return fail("could not mark the car as gone: {}", w.error().message);
    return ok();
  });
  if (!written) return std::unexpected(written.error());
  wsupport::publishWrite("car.updated", wc, carID);
  return WriteResult{.CarID = carID, .Summary = summary};
}

}  // namespace

// Hands addWriteTool the name, title, description, input schema and handler of each tool. The
// handlers read their arguments by the field names given here, so a field renamed in one place
// must be renamed in the other.
void addStatusTools(mcp::Server& server, const WriteDeps& deps) {
  using mcp::field;
  using mcp::optionalField;
  const std::string carID = "The car's id, from list_cars.";
  addWriteTool(
      server, deps, "set_service_due", "Record what the car says its next service is",
      "Records the next service that a vehicle reports for itself, from a maker's app or the car's service display. "
      "Give the due DATE and the ODOMETER READING it is due at: a car at 96'000 km whose display says due in August "
      "2027 or in 11'000 km means 2027-08-01 and 107'000. The stated point replaces Movantra's own estimate for that "
      "item, because a car with condition-based servicing computes its due point from how it is driven and has no "
      "fixed interval behind it. The reminder uses whichever of the two comes first.",
      mcp::object({
          field("car_id", mcp::string(), carID),
          field("item", mcp::string(),
                "Which service, as a catalogue key (oil, brake_fluid, air_filter, coolant, spark_plugs, timing_belt, "
                "transmission_oil, cabin_filter and so on); service_history lists the ones this car already tracks."),
          optionalField("next_due_date", mcp::string(),
                        "The date the car says the service is due, YYYY-MM-DD; a car showing only a month means the "
                        "first of that month."),
          optionalField("next_due_km", mcp::integer(-wsupport::kMaxOdometerKm, wsupport::kMaxOdometerKm),
                        "The ODOMETER READING the service is due at, not the remaining distance."),
          optionalField("clear", mcp::boolean(),
                        "Remove the stated figures and return to deriving the due point from the interval."),
      }),
      setServiceDue);
  addWriteTool(
      server, deps, "record_inspection", "Record an MFK or emissions service",
      "Records that a car passed its Swiss MFK roadworthiness inspection or had its Abgaswartung emissions service. "
      "This is what clears the item from the upcoming list; without it the reminder keeps firing for something "
      "already done.",
      mcp::object({
          field("car_id", mcp::string(), carID),
          field("kind", mcp::string(),
                "mfk for the roadworthiness inspection, abgaswartung for the emissions service."),
          optionalField("date", mcp::string(), "When it was done, YYYY-MM-DD; defaults to today."),
          optionalField("odometer_km", mcp::integer(-wsupport::kMaxOdometerKm, wsupport::kMaxOdometerKm),
                        "Odometer reading at the inspection, if known."),
      }),
      recordInspection);
  addWriteTool(
      server, deps, "publish_car", "Show a car publicly, or stop",
      "Puts a car in the owner's public garage or takes it back out. Published means ANYONE can see it: make and "
      "model, age and mileage, cost of ownership and write-up. Never publish without being asked to in the same "
      "breath: this is the only tool here whose effect leaves the owner's account.",
      mcp::object({
          field("car_id", mcp::string(), carID),
          field("public", mcp::boolean(), "true puts the car in the owner's public garage; false takes it back out."),
      }),
      publishCar);
  addWriteTool(
      server, deps, "update_showcase", "Write the public description",
      "Sets a car's public write-up: the owner's story about the car, in Markdown, shown on its public page and "
      "visible only once the car is published. Write it with the owner and in the owner's voice: it stands under "
      "their name, and the confirmation shows them what will stand there.",
      mcp::object({
          field("car_id", mcp::string(), carID),
          field("review", mcp::text(kShowcaseLimit),
                "The public write-up, in Markdown. It is published text under the owner's name: write it WITH the "
                "owner and use their words. An empty text removes it."),
      }),
      updateShowcase);
  // The number ranges reach below zero on purpose of the handler's own check: a price of -5 gets
  // through the schema and meets "a sale price cannot be negative" in disposeCar.
  addWriteTool(
      server, deps, "dispose_car", "Mark a car as gone",
      "Records that a car has left the garage: sold, scrapped or given away. This is NOT a deletion: the car and its "
      "whole history stay, the car moves out of the active garage, and its lifetime cost can still be shown. Give "
      "the sale price when there was one, so that depreciation resolves against the real figure rather than an "
      "estimate.",
      mcp::object({
          field("car_id", mcp::string(), carID),
          field("reason", mcp::string(), "sold, scrapped or gifted."),
          optionalField("sale_price_chf", mcp::number(-wsupport::kMaxAmountCHF, wsupport::kMaxAmountCHF),
                        "What the car sold for, in CHF; recorded as the sale so that depreciation resolves against "
                        "the real figure. Leave it out for a scrapping or a gift."),
          optionalField("date", mcp::string(), "When the car left, YYYY-MM-DD; defaults to today."),
          optionalField("odometer_km", mcp::integer(-wsupport::kMaxOdometerKm, wsupport::kMaxOdometerKm),
                        "Final odometer reading, if known."),
      }),
      disposeCar);
}

}  // namespace movantra::features::assistant
