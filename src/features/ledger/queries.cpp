/*
 * Reads vehicles and everything that hangs on them from the database and turns them into analyses
 * for lists and detail pages. The public readers open one read transaction through readTx, so that
 * the many queries behind an analysis see the same state. Inside it the rows of each table are
 * loaded for all wanted cars at once, grouped by car id, handed to the model's analysis, and
 * finished by complete. Access for a profile is decided by carRole, and a vehicle without a role
 * reads as not found.
 */
#include "features/ledger/queries.hpp"

#include "features/ledger/photos.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "db/db.hpp"
#include "db/generations.hpp"
#include "features/ledger/rarity.hpp"
#include "features/ledger/rows.hpp"
#include "log/log.hpp"
#include "model/cost.hpp"
#include "model/estimate.hpp"
#include "model/service.hpp"
#include "settings/settings.hpp"

namespace movantra::features::ledger {

using rows::Cols;

// placeholders(3) gives "?,?,?". Zero gives an empty text; the callers below leave before that
// when they have no ids.
std::string placeholders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
  return s;
}

namespace {

// One bound value per id, in the order of ids, so the count matches placeholders(ids.size()).
std::vector<db::Value> argsOf(const std::vector<std::string>& ids) {
  std::vector<db::Value> v;
  v.reserve(ids.size());
  for (const auto& id : ids) v.emplace_back(id);
  return v;
}

// Null and empty both stand for the default profile. scanCar, ownerProfileID and carRole all go
// through here, so they agree on who owns a vehicle.
std::string ownerOr(std::optional<std::string> owner) {
  return owner && !owner->empty() ? *owner : std::string(settings::kDefaultProfile);
}

// The car columns in the order scanCar reads them.
constexpr std::string_view kCarColumns =
    "c.id, c.make, c.model, c.model_year, c.category, c.name, c.drivetrain, c.fuel_consumption_l100km, "
    "c.fuel_price_per_l, c.consumption_kwh100km, c.price_per_kwh, c.electric_share, c.electric_range_km, "
    "c.currency, c.current_km, c.estimated_sell_price, c.vin, c.new_price, c.depreciation_method, "
    "c.is_collector_vehicle, c.mfk_canton, c.mfk_last_date, c.mfk_next_due, c.mfk_convocation_date, "
    "c.abgas_last_date, c.abgas_next_due, c.abgas_exempt, c.is_historical, c.driving_style, c.veteran_since, "
    "c.veteran_km, c.owner_profile_id, c.created_at, c.updated_at, c.vehicle_group, c.gross_weight_kg, "
    "c.emission_class, c.efficiency_class, c.co2_gkm, c.is_primary, c.first_registration, c.license_plate, "
    "c.nickname, c.displacement_ccm, c.power_kw, c.kerb_weight_kg, c.seats, c.color, c.stammnummer, "
    "c.type_approval, c.payload_kg, c.trailer_load_kg, c.is_public, c.plate_group_id, c.plate_group_evignette, "
    "c.disposed_at, c.disposed_reason, c.lineage_id, "
    "(SELECT MAX(d.created_at) FROM documents d JOIN document_cars dc ON dc.document_id = d.id "
    " WHERE dc.car_id = c.id AND d.kind = 'photo'), "
    "EXISTS(SELECT 1 FROM documents d JOIN document_cars dc ON dc.document_id = d.id "
    " WHERE dc.car_id = c.id AND d.kind = 'ausweis')";

// Reads by position: a column added to kCarColumns has to be read here at the same place, or every
// later field takes its neighbour's value. withReview reads one further column after the shared
// ones, which only GetCar selects; listCars passes false because its query ends earlier.
Result<void> scanCar(const db::Rows& r, model::Car& c, bool withReview) {
  Cols k(r);
  c.ID = k.text();
  c.Make = k.text();
  c.Model = k.text();
  c.ModelYear = k.integer();
  c.Category = k.text();
  c.Name = k.text();
  c.Drivetrain = k.text();
  c.FuelConsumptionL100km = k.real();
  c.FuelPricePerL = k.real();
  c.ConsumptionKwh100km = k.real();
  c.PricePerKwh = k.real();
  c.ElectricShare = k.real();
  c.ElectricRangeKm = k.real();
  c.Currency = k.text();
  c.CurrentKm = k.optInteger();
  c.EstimatedSellPrice = k.optReal();
  c.VIN = k.optText();
  c.NewPrice = k.optReal();
  c.DepreciationMethod = k.text();
  c.IsCollectorVehicle = k.flag();
  c.MFKCanton = k.optText();
  c.MFKLastDate = k.optTime();
  c.MFKNextDue = k.optTime();
  c.MFKConvocationDate = k.optTime();
  c.AbgasLastDate = k.optTime();
  c.AbgasNextDue = k.optTime();
  c.AbgasExempt = k.flag();
  c.IsHistorical = k.flag();
  c.DrivingStyle = k.real();
  c.VeteranSince = k.optTime();
  c.VeteranKm = k.integer();
  c.OwnerProfileID = ownerOr(k.optText());
  c.CreatedAt = k.stamp();
  c.UpdatedAt = k.stamp();
  c.VehicleGroup = k.text();
  c.GrossWeightKg = k.integer();
  c.EmissionClass = k.integer();
  c.EfficiencyClass = k.text();
  c.CO2Gkm = k.integer();
  c.IsPrimary = k.flag();
  c.FirstRegistration = k.optTime();
  c.LicensePlate = k.optText();
  c.Nickname = k.optText();
  c.DisplacementCcm = k.integer();
  c.PowerKw = k.real();
  c.KerbWeightKg = k.integer();
  c.Seats = k.integer();
  c.Color = k.optText();
  c.Stammnummer = k.optText();
  c.TypeApproval = k.optText();
  c.PayloadKg = k.integer();
  c.TrailerLoadKg = k.integer();
  c.IsPublic = k.flag();
  c.PlateGroupID = k.optText().value_or("");
  c.PlateGroupEVignette = k.flag();
  c.DisposedAt = k.optTime();
  c.DisposedReason = k.optText().value_or("");
  c.LineageID = k.optText().value_or("");
  // MAX over no photos is NULL, so a vehicle without photos gets no photo time.
  auto photo = k.optText();
  c.PhotoUpdatedAt = photo ? model::parseSQLiteTime(*photo) : std::nullopt;
  c.HasAusweis = k.flag();
  if (withReview) c.ShowcaseReview = k.optText();
  return ok();
}

// scanEntry reads these in order but also addresses columns 2, 6, 12, 18 and 20 by number (date,
// positions, service items, booklet and creation time). Inserting or moving a column means
// adjusting those numbers as well as the sequence of reads.
constexpr std::string_view kEntryColumns =
    "e.id, e.car_id, e.date, e.description, e.amount, e.km, e.positions_json, e.category, e.quantity, e.unit, "
    "e.distance, e.source_id, e.service_items_json, e.vendor, e.prior_owner, e.has_cost, e.provenance, "
    "e.service_record_id, e.booklet_json, EXISTS(SELECT 1 FROM documents d WHERE d.entry_id = e.id), e.created_at";

// Service-item tags without an item are dropped; an undecodable text drops
// them all, with a warning.
std::vector<model::ServiceItemTag> decodeServiceItems(const std::string& raw, const model::Entry& e) {
  auto tags = model::DecodeServiceItems(raw);
  if (!tags) {
    log::Warn("entry service_items_json does not decode into []ServiceItemTag; catalog items dropped",
              {{"error", "invalid JSON"}, {"entryID", e.ID}, {"carID", e.CarID}, {"raw", raw}});
    return {};
  }
  std::erase_if(*tags, [](const model::ServiceItemTag& t) { return t.Item.empty(); });
  return std::move(*tags);
}

// The last date text read on this thread and its instant: a journal's rows
// come by date, many to a day, and rows written in one go share their
// creation stamp.
struct LastDate {
  std::string text;
  model::Time at{};
};

// A column that is text or NULL, without a copy (empty for NULL); valid
// until the cursor moves on.
std::string_view textOf(const db::Rows& r, int col) { return r.isNull(col) ? std::string_view{} : r.textAt(col); }

Result<void> scanEntry(const db::Rows& r, model::Entry& e) {
  // The two memos outlive the call, so a run of rows with the same text is parsed once; being per
  // thread, they need no lock. They are kept apart because the date is read with k.time(), which
  // can fail the row, and the creation stamp with k.stamp().
  thread_local LastDate lastDate, lastMade;
  Cols k(r);
  e.ID = k.text();
  e.CarID = k.text();
  if (std::string_view text = textOf(r, 2); !text.empty() && text == lastDate.text) {
    // The remembered instant replaces the read, but the column must still be passed over, or the
    // reads that follow would be off by one.
    k.skip();
    e.Date = lastDate.at;
  } else {
    // An unreadable date leaves the function here, before the memo is written, so a remembered
    // text has been parsed successfully.
    auto date = MOVANTRA_TRY(k.time());
    e.Date = date;
    if (!text.empty()) lastDate = {std::string(text), date};
  }
  e.Description = k.text();
  e.Amount = k.real();
  e.Km = k.integer();
  // The text is decoded straight from the cursor's view. Positions that do not decode leave the
  // list empty and the row is still accepted.
  if (std::string_view pos = textOf(r, 6); !pos.empty())
    if (auto decoded = model::DecodePositions(pos)) e.Positions = std::move(*decoded);
  k.skip();
  e.Category = k.text();
  e.Quantity = k.optReal();
  e.Unit = k.optText().value_or("");
  e.Distance = k.optInteger();
  e.SourceID = k.optText();
  // Only the view is taken here and the decoding waits until the end. That works because the
  // cursor stays on this row for the whole scan.
  const std::string_view items = textOf(r, 12);
  k.skip();
  e.Vendor = k.text();
  e.PriorOwner = k.flag();
  // The column says that an entry has a cost, the field that it has none, hence the negation.
  e.NoCost = !k.flag();
  e.Provenance = k.text();
  e.ServiceRecordID = k.optText().value_or("");
  if (std::string_view booklet = textOf(r, 18); !booklet.empty()) e.Booklet = model::DecodeBookletFacet(booklet);
  k.skip();
  e.HasInvoice = k.flag();
  if (std::string_view made = textOf(r, 20); !made.empty() && made == lastMade.text) {
    k.skip();
    e.CreatedAt = lastMade.at;
  } else {
    e.CreatedAt = k.stamp();
    if (!made.empty()) lastMade = {std::string(made), e.CreatedAt};
  }
  // decodeServiceItems names the entry and its car in its warning, so it has to run after ID and
  // CarID are filled.
  if (!items.empty()) e.ServiceItems = decodeServiceItems(std::string(items), e);
  return ok();
}

constexpr std::string_view kChargeColumns =
    "id, car_id, category, amount, period, start_date, end_date, last_confirmed_date, is_estimated, created_at";

// Serves both loadByCar and GetRecurringCharge, which select the same kChargeColumns; a change to
// that list must be matched here for both.
Result<void> scanCharge(const db::Rows& r, model::RecurringCharge& c) {
  Cols k(r);
  c.ID = k.text();
  c.CarID = k.text();
  c.Category = k.text();
  c.Amount = k.real();
  c.Period = k.text();
  c.StartDate = k.optTime();
  c.EndDate = k.optTime();
  c.LastConfirmedDate = k.optTime();
  c.IsEstimated = k.flag();
  c.CreatedAt = k.stamp();
  return ok();
}

constexpr std::string_view kIntervalColumns =
    "id, car_id, item, every_km, every_months, last_km, last_date, next_due_km, next_due_date, created_at";

// Like scanCharge, shared by the list loader and the single read, with kIntervalColumns as the
// common order. The last and next due values are optional, so an interval that has none stays
// distinct from one at kilometre 0.
Result<void> scanInterval(const db::Rows& r, model::ServiceInterval& s) {
  Cols k(r);
  s.ID = k.text();
  s.CarID = k.text();
  s.Item = k.text();
  s.EveryKm = k.integer();
  s.EveryMonths = k.integer();
  s.LastKm = k.optInteger();
  s.LastDate = k.optTime();
  s.NextDueKm = k.optInteger();
  s.NextDueDate = k.optTime();
  s.CreatedAt = k.stamp();
  return ok();
}

Result<void> scanBattery(const db::Rows& r, model::BatteryReading& b) {
  Cols k(r);
  b.ID = k.text();
  b.CarID = k.text();
  // An unreadable date ends the scan with an error instead of giving a reading with a zero date;
  // loadByCar then removes the half-filled element.
  auto date = MOVANTRA_TRY(k.time());
  b.Date = date;
  b.Km = k.optInteger();
  b.SohPct = k.real();
  b.Source = k.text();
  b.Note = k.optText().value_or("");
  b.CreatedAt = k.stamp();
  return ok();
}

Result<void> scanValuation(const db::Rows& r, model::Valuation& v) {
  Cols k(r);
  v.ID = k.text();
  v.CarID = k.text();
  // As with battery readings, a valuation whose date cannot be read is refused as a whole.
  auto date = MOVANTRA_TRY(k.time());
  v.Date = date;
  v.Value = k.real();
  v.Source = k.text();
  v.Note = k.optText().value_or("");
  v.CreatedAt = k.stamp();
  return ok();
}

Result<void> scanImpairment(const db::Rows& r, model::ValueImpairment& v) {
  Cols k(r);
  v.ID = k.text();
  v.CarID = k.text();
  auto date = MOVANTRA_TRY(k.time());
  v.OccurredOn = date;
  v.OdometerKm = k.optInteger();
  v.Kind = k.text();
  v.Severity = k.text();
  v.Repaired = k.flag();
  v.ImpactPct = k.optReal();
  // An empty entry id is treated like NULL, so EntryID is set only when there is an id to follow.
  auto entry = k.optText();
  if (entry && !entry->empty()) v.EntryID = entry;
  v.Note = k.optText().value_or("");
  v.CreatedAt = k.stamp();
  return ok();
}

// A list of a few hundred thousand rows is a fresh mapping of its own, every
// page of which faults in as the rows are read: on huge pages a journal's
// list faults in a few hundred times instead of tens of thousands. Only
// where the process's pages allow it (transparent huge pages on request).
void adviseHugePages(const void* p, size_t bytes) {
  // 8 MiB; smaller lists return at once and cost no system call.
  constexpr size_t kWorthIt = size_t(8) << 20;
  if (bytes < kWorthIt) return;
  const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
  // The start is rounded up and the end down to whole pages, because madvise wants an aligned
  // start and the advice should not reach memory outside the buffer. With 4096-byte pages, a
  // buffer of 8388608 bytes at address 10000 is advised from 12288 to 8396800. The masks rely on
  // the page size being a power of two.
  const uintptr_t from = (uintptr_t(p) + page - 1) & ~(page - 1);
  const uintptr_t to = (uintptr_t(p) + bytes) & ~(page - 1);
  // The result is ignored on purpose: this is only advice, and when the kernel refuses it the list
  // works on ordinary pages.
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// One loader: the rows of table for the given cars, grouped by car id.
// With table, each car's list is first sized to its count of rows (one
// look-up in the car_id index): a journal of a few hundred thousand rows is
// then never moved while it grows.
template <class T, class Scan>
Result<ByCar<T>> loadByCar(db::Conn& db, const std::vector<std::string>& ids, std::string_view sqlHead,
                           std::string_view order, std::string_view what, std::string_view row, Scan scan,
                           std::string_view table = {}) {
  // Runs one query for all ids instead of one per car. A car without rows gets no key in the map,
  // which takeRows reads as an empty list. The caller's sqlHead must end after its FROM clause,
  // since the WHERE and ORDER BY are added here.
  ByCar<T> out;
  if (ids.empty()) return out;
  // The same values are bound twice, to the count and to the row query, as both have the same IN
  // list.
  auto args = argsOf(ids);
  if (!table.empty()) {
    auto counted = rows::each(
        db.queryValues(fmt::format("SELECT car_id, COUNT(*) FROM {} WHERE car_id IN ({}) GROUP BY car_id", table,
                                   placeholders(ids.size())),
                       args),
        fmt::format("count {}", what), fmt::format("scan count of {}", what), [&](const db::Rows& rs) -> Result<void> {
          if (rs.isNull(0)) return ok();
          auto& list = out[rs.get<std::string>(0)];
          // A negative count would turn into a huge size in the cast, so it is held at 0.
          list.reserve(size_t(std::max<int64_t>(0, rs.get<int64_t>(1))));
          // The advice comes after reserve, when the buffer has its final address, and before the
          // rows are written, since it is their writing that touches the pages.
          adviseHugePages(list.data(), list.capacity() * sizeof(T));
          return ok();
        });
    if (!counted) return std::unexpected(counted.error());
  }
  std::string sql = fmt::format("{} WHERE car_id IN ({}) ORDER BY {}", sqlHead, placeholders(ids.size()), order);
  // Each row is read into its place in its car's list (a journal row is a
  // few hundred bytes: moving it there would copy every short text), and
  // the rows of one car come one after another, so the list is looked up
  // only when the car changes. Every loader's second column is the car id.
  std::vector<T>* list = nullptr;
  std::string listCar;
  auto r = rows::each(db.queryValues(sql, args), fmt::format("query {}", what), fmt::format("scan {}", row),
                      [&](const db::Rows& rs) -> Result<void> {
                        // The view ends when the cursor moves, so listCar keeps its own copy for
                        // comparing with the next row.
                        const std::string_view car = rs.isNull(1) ? std::string_view{} : rs.textAt(1);
                        // The grouping does not depend on the order of the rows. Loaders that sort
                        // by a date or creation time alone can mix the cars, and each change of
                        // car then costs one more look-up in the map.
                        if (!list || car != listCar) {
                          listCar = car;
                          list = &out[listCar];
                        }
                        T& v = list->emplace_back();
                        if (auto s = scan(rs, v); !s) {
                          // The element was added before it was read, so a failed scan has to take
                          // it back, or a half-filled row would stay in the list.
                          list->pop_back();
                          return s;
                        }
                        return ok();
                      });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The rows of one car, moved out of the loaded map: each car's rows are
// taken once, so they are never copied.
template <class T>
std::vector<T> takeRows(ByCar<T>& m, const std::string& id) {
  // Asking twice for the same id gives an empty list the second time, because the first call has
  // emptied the one in the map.
  auto it = m.find(id);
  return it == m.end() ? std::vector<T>{} : std::move(it->second);
}

// Seconds since 1970 of an instant, as a metric.
double unixSeconds(model::Time t) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

// The date a list is sorted by: the purchase, else the first entry. A vehicle with neither gets
// the smallest time and so ends up last when the newest come first.
model::Time sortKey(const model::CarAnalysis& a) {
  if (a.BuyEntry) return a.BuyEntry->Date;
  if (!a.Entries.empty()) return a.Entries.front().Date;
  return model::Time::min();
}

}  // namespace

// Only the address is kept, so the connection must outlive this object and its copies.
Queries::Queries(db::Conn& db) : db_(&db) {}

Queries NewQueries(db::Pool& pool) { return Queries(pool); }

// Only vehicles the profile itself owns are looked at: one shared with the profile is not in the
// set even when its owner has listed it. The set also folds several live listings of one vehicle
// into one id.
Result<std::set<std::string>> liveListingCarIDs(db::Conn& db, std::string_view profileID) {
  auto rows = db.query(
      "SELECT l.car_id FROM car_listings l JOIN cars c ON c.id = l.car_id "
      "WHERE l.status IN ('active','reserved') AND c.owner_profile_id = ?",
      profileID);
  if (!rows) return wrapErr(rows.error(), "live listing cars");
  std::set<std::string> out;
  while (true) {
    auto more = rows->next();
    if (!more) return wrapErr(more.error(), "live listing cars");
    if (!*more) break;
    // A row that cannot be read is left out.
    if (auto id = rows->get<std::optional<std::string>>(0)) out.insert(*id);
  }
  return out;
}

bool Queries::boundToTransaction() const { return db_->inTransaction(); }

// Runs fn with a Queries bound to one read-only transaction. fn must read through the Queries it
// is handed; going through the outer object would leave the transaction and could see a different
// state.
Result<void> Queries::readTx(const std::function<Result<void>(Queries&)>& fn) const {
  // Already inside a transaction, fn joins it and nothing is begun or rolled back here; that is
  // left to whoever began it. The copy is needed because this method is const and fn takes a
  // Queries it may change.
  if (db_->inTransaction()) {
    Queries same = *this;
    return fn(same);
  }
  auto tx = rows::begin(*db_, {.readOnly = true});
  if (!tx) return wrapErr(tx.error(), "begin read");
  Queries bound(*tx);
  // The transaction never commits; its destructor rolls back on every path,
  // an exception unwinding through fn included.
  Result<void> r = fn(bound);
  (void)tx->rollback();
  return r;
}

Result<std::vector<model::CarAnalysis>> Queries::ListCarsWithAnalysis(std::string_view profileID) const {
  std::vector<model::CarAnalysis> out;
  // fn's own result carries only success or an error, so the list leaves the transaction through
  // the captured out. The other readers below do the same.
  auto r = readTx([&](Queries& q) -> Result<void> {
    auto list = MOVANTRA_TRY(q.listCarsWithAnalysisInTx(profileID));
    out = std::move(list);
    return ok();
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<std::vector<model::CarAnalysis>> Queries::RefreshCarsWithAnalysis(std::string_view profileID,
                                                                         const std::vector<model::CarAnalysis>& earlier,
                                                                         uint64_t since, size_t* reread) const {
  std::vector<model::CarAnalysis> out;
  auto r = readTx([&](Queries& q) -> Result<void> {
    // The list of vehicles is always read anew. A vehicle that was removed or is no longer shared
    // therefore drops out, even when earlier still holds its analysis.
    auto cars = MOVANTRA_TRY(q.listCars(profileID));
    // The keys and pointers refer into earlier, which must stay unchanged until the kept analyses
    // have been copied out of it.
    std::unordered_map<std::string_view, const model::CarAnalysis*> before;
    for (const auto& a : earlier) before.emplace(a.Car.ID, &a);
    // Asked inside the transaction: a commit that touched a vehicle and
    // is not in what this transaction reads has moved that vehicle's
    // generation past since by now, so the vehicle is read anew (and the
    // list goes stale at the next request, as any read begun before a
    // commit does).
    std::vector<const model::CarAnalysis*> kept(cars.size(), nullptr);
    std::vector<model::Car> changed;
    for (size_t i = 0; i < cars.size(); ++i) {
      auto b = before.find(cars[i].ID);
      // An analysis is reused only when earlier has one and the vehicle was not written after
      // since. A newly added or newly shared vehicle has none and is read in full.
      if (b != before.end() && db::carWriteGeneration(cars[i].ID) <= since) kept[i] = b->second;
      else changed.push_back(cars[i]);
    }
    // The number of vehicles analysed again, not of those returned; it is set before the analysis
    // runs, so it is filled even when that fails.
    if (reread) *reread = changed.size();
    auto read = MOVANTRA_TRY(q.analyseCarsInTx(profileID, changed));
    // The list is put together in the order listCars gave, as a full read
    // does, and sorted the same way, so that it comes out in the same order.
    out.reserve(cars.size());
    // analyseCarsInTx gives one analysis per vehicle in the order of changed, so a single iterator
    // is enough to merge. With vehicles A, B and C of which only B is kept, read holds A and C,
    // and the loop takes read, kept, read.
    auto next = read.begin();
    for (size_t i = 0; i < cars.size(); ++i) {
      if (kept[i]) {
        // Copied and not moved, since earlier belongs to the caller.
        out.push_back(*kept[i]);
      } else {
        out.push_back(std::move(*next));
        ++next;
      }
    }
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return sortKey(x) > sortKey(y); });
    return ok();
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// No profile is given, so no role is checked and none is filled in; GetCarWithAnalysisAs does
// both.
Result<model::CarAnalysis> Queries::GetCarWithAnalysis(std::string_view carID) const {
  model::CarAnalysis out;
  auto r = readTx([&](Queries& q) -> Result<void> {
    auto a = MOVANTRA_TRY(q.getCarWithAnalysisInTx(carID));
    out = std::move(a);
    return ok();
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<model::CarAnalysis> Queries::GetCarWithAnalysisAs(std::string_view profileID, std::string_view carID) const {
  model::CarAnalysis out;
  auto r = readTx([&](Queries& q) -> Result<void> {
    // The role is asked for in the same transaction as the data, so a share cannot disappear
    // between the check and the read. A vehicle that does not exist has no role either, so it gets
    // the same answer as one the profile may not see.
    std::string role = q.CarRole(profileID, carID);
    if (role.empty()) return failKind(std::string(kNotFound), "Not found");
    auto a = MOVANTRA_TRY(q.getCarWithAnalysisInTx(carID));
    out = std::move(a);
    out.ViewerRole = role;
    // The detail page's vehicle alone carries its photos, in gallery order.
    for (auto& p : GetCarPhotos(q.handle(), carID)) out.PhotoIDs.push_back(std::move(p.ID));
    // A failed listing query does not fail the page; ForSale just keeps its value.
    if (auto live = liveListingCarIDs(q.handle(), profileID)) out.ForSale = live->contains(out.Car.ID);
    return ok();
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The light form of the list: each element holds the vehicle, the viewer's role and the sale flag,
// while entries, charges and the computed figures are not loaded.
Result<std::vector<model::CarAnalysis>> Queries::ListVehicles(std::string_view profileID) const {
  std::vector<model::CarAnalysis> out;
  auto r = readTx([&](Queries& q) -> Result<void> {
    auto cars = MOVANTRA_TRY(q.listCars(profileID));
    // Without vehicles there is nothing to look up, and the IN list below would have no
    // placeholders.
    if (cars.empty()) return ok();
    std::vector<std::string> ids;
    for (const auto& c : cars) ids.push_back(c.ID);
    // The order of ListCarsWithAnalysis: the first purchase's date, else the
    // first entry's, read from the index instead of the entries themselves.
    std::map<std::string, model::Time, std::less<>> keys;
    auto args = argsOf(ids);
    auto scanned = rows::each(
        // Two index look-ups per car, not a pass over every entry.
        q.handle().queryValues(
            fmt::format("SELECT c.id, (SELECT e.date FROM entries e WHERE e.car_id = c.id AND e.category = 'buy' "
                        "AND e.date IS NOT NULL ORDER BY e.date LIMIT 1), (SELECT e.date FROM entries e WHERE "
                        "e.car_id = c.id AND e.date IS NOT NULL ORDER BY e.date LIMIT 1) FROM cars c WHERE c.id IN ({})",
                        placeholders(ids.size())),
            args),
        "query entry dates", "scan entry date", [&](const db::Rows& rs) -> Result<void> {
          // Column 1 is the first purchase, column 2 the first entry of any category. A vehicle
          // with fuel on 2019-03-01 and its purchase on 2020-05-10 is sorted by 2020-05-10, as
          // sortKey would do.
          auto first = rs.isNull(1) ? rs.get<std::optional<std::string>>(2) : rs.get<std::optional<std::string>>(1);
          // A vehicle without a dated entry gets no key; keyOf gives it the smallest time, so it
          // comes last.
          if (!first) return ok();
          auto t = model::parseDateOrTime(*first);
          if (!t) return fail("cannot read \"{}\" as a time", *first);
          keys[rs.get<std::string>(0)] = *t;
          return ok();
        });
    if (!scanned) return std::unexpected(scanned.error());
    // Both this and the listing query are optional extras: when one fails, the vehicles are still
    // listed, only without the shared roles or the sale flags.
    auto roles = q.shareRoles(profileID);
    std::set<std::string> live;
    if (auto l = liveListingCarIDs(q.handle(), profileID)) live = std::move(*l);
    out.reserve(cars.size());
    for (auto& car : cars) {
      model::CarAnalysis a;
      if (car.OwnerProfileID == profileID) a.ViewerRole = "owner";
      else if (auto role = roles.find(car.ID); role != roles.end()) a.ViewerRole = role->second;
      a.ForSale = live.contains(car.ID);
      // The vehicle is moved last because the role and the sale flag above still read its id and
      // owner.
      a.Car = std::move(car);
      out.push_back(std::move(a));
    }
    auto keyOf = [&](const model::CarAnalysis& a) {
      auto k = keys.find(a.Car.ID);
      return k == keys.end() ? model::Time::min() : k->second;
    };
    std::sort(out.begin(), out.end(), [&](const auto& x, const auto& y) { return keyOf(x) > keyOf(y); });
    return ok();
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<std::vector<model::Car>> Queries::listCars(std::string_view profileID) const {
  std::vector<model::Car> out;
  // EXISTS instead of a join keeps a vehicle to one row, even if it is both owned by the profile
  // and shared with it. Disposed vehicles are included, as nothing here filters on disposed_at.
  std::string sql = fmt::format(
      "SELECT {} FROM cars c WHERE c.owner_profile_id = ? "
      "OR EXISTS(SELECT 1 FROM car_shares s WHERE s.car_id = c.id AND s.profile_id = ?) "
      "ORDER BY c.created_at DESC",
      kCarColumns);
  // The profile is bound twice, once for the owner and once for the share.
  auto r = rows::each(db_->query(sql, profileID, profileID), "query cars", "scan car",
                      [&](const db::Rows& rs) -> Result<void> {
                        model::Car c;
                        if (auto s = scanCar(rs, c, false); !s) return s;
                        out.push_back(std::move(c));
                        return ok();
                      });
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<model::Car> Queries::GetCar(std::string_view carID) const {
  // The showcase review is selected by this read alone and must follow directly after kCarColumns,
  // where scanCar expects it with withReview set.
  auto r = db_->queryRow(fmt::format("SELECT {}, c.showcase_review FROM cars c WHERE c.id = ?", kCarColumns), carID);
  if (!r) return wrapErr(r.error(), "get car");
  model::Car c;
  if (auto s = scanCar(*r, c, true); !s) return wrapErr(s.error(), "get car");
  return c;
}

Result<ByCar<model::Entry>> Queries::getEntriesByCar(const std::vector<std::string>& ids) const {
  // The index gives each car's rows by date; the rows of one day are put in
  // the order they were made here, which costs the database a sort of every
  // row when asked of it.
  auto out = loadByCar<model::Entry>(*db_, ids, fmt::format("SELECT {} FROM entries e", kEntryColumns),
                                     "e.car_id, e.date", "entries", "entry", scanEntry, "entries");
  if (!out) return out;
  // Entries of one date are ordered by creation. The dates themselves are already ascending from
  // the query, so only runs of equal dates are sorted and no entry moves across a date.
  auto byMade = [](const model::Entry& x, const model::Entry& y) { return x.CreatedAt < y.CreatedAt; };
  for (auto& [car, list] : *out)
    for (auto day = list.begin(); day != list.end();) {
      // The search starts at day itself, which equals its own date, so next is at least one
      // further and the outer loop always advances.
      auto next = std::find_if(day, list.end(), [&](const model::Entry& e) { return e.Date != day->Date; });
      // Runs already in order are left alone, which spares the sort's work. stable_sort keeps
      // entries with the same creation stamp in the order they were read.
      if (!std::is_sorted(day, next, byMade)) std::stable_sort(day, next, byMade);
      day = next;
    }
  return out;
}

Result<ByCar<model::RecurringCharge>> Queries::getRecurringChargesByCar(const std::vector<std::string>& ids) const {
  // No table name is passed here or in the loaders below, so no count runs first and the lists
  // simply grow.
  return loadByCar<model::RecurringCharge>(*db_, ids, fmt::format("SELECT {} FROM recurring_charges", kChargeColumns),
                                           "created_at", "recurring charges", "recurring charge", scanCharge);
}

Result<ByCar<model::ServiceInterval>> Queries::getServiceIntervalsByCar(const std::vector<std::string>& ids) const {
  return loadByCar<model::ServiceInterval>(*db_, ids,
                                           fmt::format("SELECT {} FROM service_intervals", kIntervalColumns),
                                           "created_at", "service intervals", "service interval", scanInterval);
}

Result<ByCar<model::BatteryReading>> Queries::getBatteryReadingsByCar(const std::vector<std::string>& ids) const {
  return loadByCar<model::BatteryReading>(
      *db_, ids, "SELECT id, car_id, date, km, soh_pct, source, note, created_at FROM battery_readings",
      "date, created_at", "battery readings", "battery reading", scanBattery);
}

Result<ByCar<model::ValueImpairment>> Queries::getValueImpairmentsByCar(const std::vector<std::string>& ids) const {
  return loadByCar<model::ValueImpairment>(
      *db_, ids,
      "SELECT id, car_id, occurred_on, odometer_km, kind, severity, repaired, impact_pct, entry_id, note, created_at "
      "FROM value_impairments",
      "occurred_on, created_at", "value impairments", "value impairment", scanImpairment);
}

Result<ByCar<model::Valuation>> Queries::getValuationsByCar(const std::vector<std::string>& ids) const {
  return loadByCar<model::Valuation>(*db_, ids,
                                     "SELECT id, car_id, date, value, source, note, created_at FROM valuations",
                                     "date, created_at", "valuations", "valuation", scanValuation);
}

model::AnalysisParams Queries::analysisParams(std::string_view ownerID) const {
  // An empty owner reads the default profile's settings.
  settings::Store s(*db_, ownerID.empty() ? settings::kDefaultProfile : ownerID);
  // A setting the store does not give falls back to the value beside its key, so an analysis can
  // be made for a profile that has set nothing.
  auto get = [&](std::string_view key, double def) { return s.GetFloat(key).value_or(def); };
  model::AnalysisParams p;
  p.DefaultFuelPrice = get("default_fuel_price", 0);
  p.DefaultElecPrice = get("default_electricity_price", 0);
  p.Depreciation.Year1Drop = get("depreciation_year1_drop", 0.2);
  p.Depreciation.AnnualRate = get("depreciation_annual_rate", 0.1);
  p.Depreciation.EVFactor = get("depreciation_ev_factor", 1.25);
  p.ImputedRate = get("imputed_interest_rate", 0.03);
  return p;
}

// Taken from the full set of parameters, so the fallbacks are written down in one place; the price
// is that the other settings are read too.
model::DepreciationParams Queries::depreciationParams(std::string_view ownerID) const {
  return analysisParams(ownerID).Depreciation;
}

double Queries::imputedInterestRate(std::string_view ownerID) const { return analysisParams(ownerID).ImputedRate; }

// An unknown vehicle also gives the default profile, so this cannot be used to find out whether a
// vehicle exists; carRole keeps the two apart.
std::string Queries::ownerProfileID(std::string_view carID) const {
  auto v = db_->queryValue<std::optional<std::string>>("SELECT owner_profile_id FROM cars WHERE id = ?", carID);
  return v ? ownerOr(*v) : std::string(settings::kDefaultProfile);
}

// Splits the charged energy by source, with share and price per kWh. 30 kWh for 9 from one source
// and 10 kWh for 6 from another give 75 percent at 0.30 and 25 percent at 0.60.
std::vector<model::ChargeMixEntry> Queries::chargeMix(const std::vector<model::Entry>& entries) const {
  struct Sum {
    double kwh = 0, chf = 0;
  };
  std::map<std::string, Sum> bySource;
  double total = 0;
  for (const auto& e : entries) {
    // Only energy in exactly "kWh" with both a source and a quantity counts; fuel and charges
    // without a source are in neither the sums nor the total, so the percentages refer to the
    // counted part.
    if (!e.IsEnergy() || e.Unit != "kWh" || !e.SourceID || !e.Quantity) continue;
    auto& s = bySource[*e.SourceID];
    s.kwh += *e.Quantity;
    s.chf += e.Amount;
    total += *e.Quantity;
  }
  // Guards the division by total below and also ensures that there is at least one source id to
  // ask for. Written as a negation, it catches a NaN total as well.
  if (!(total > 0)) return {};
  // Labels are looked up on a best-effort basis: the result of the query is ignored, and a source
  // whose label is missing, NULL or empty is shown as "Quelle". The figures do not depend on it.
  std::map<std::string, std::string> labels;
  std::vector<std::string> ids;
  for (const auto& [id, _] : bySource) ids.push_back(id);
  auto args = argsOf(ids);
  (void)rows::each(db_->queryValues(fmt::format("SELECT id, label FROM charge_sources WHERE id IN ({})",
                                                placeholders(ids.size())),
                                    args),
                   "query charge sources", "scan charge source", [&](const db::Rows& rs) -> Result<void> {
                     if (rs.isNull(0) || rs.isNull(1)) return ok();  // skipped
                     labels[rs.get<std::string>(0)] = rs.get<std::string>(1);
                     return ok();
                   });
  std::vector<model::ChargeMixEntry> out;
  for (const auto& [id, s] : bySource) {
    model::ChargeMixEntry m;
    auto it = labels.find(id);
    m.Label = it != labels.end() && !it->second.empty() ? it->second : "Quelle";
    m.Kwh = s.kwh;
    m.Pct = s.kwh / total * 100;
    // The total can be positive while one source's sum is zero, so each source needs its own guard
    // against dividing by zero.
    m.ChfPerKwh = s.kwh > 0 ? s.chf / s.kwh : 0;
    out.push_back(std::move(m));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Kwh > b.Kwh; });
  return out;
}

// The last step for lists and single vehicles alike: adds what is derived from the finished
// analysis. It takes the analysis by value, so callers move theirs in and get the completed one
// back.
Result<model::CarAnalysis> Queries::complete(model::CarAnalysis a, bool single) const {
  const auto& car = a.Car;
  a.Rarity = carRarityKind(car.TypeApproval, car.VIN);
  // Plate group members cost another query per vehicle, so they are loaded only for a single
  // vehicle and not for lists.
  if (single && !car.PlateGroupID.empty()) {
    auto members = plateGroupMembers(*db_, car.PlateGroupID);
    if (!members) {
      // A group that cannot be read is logged and left empty; the vehicle itself is still
      // returned.
      log::Error("§110: plate group members", {{"error", members.error()}, {"carID", car.ID}});
    } else {
      a.PlateGroup = std::move(*members);
      a.PlateGroupWarnings = validatePlateGroup(a.PlateGroup);
    }
  }
  a.SuggestCollector = model::carCollectorSuggestion(a);
  // From here on the entries stored in the analysis are the input, so they must already be in
  // place when complete is called.
  a.ChargeMix = chargeMix(a.Entries);
  a.ServiceVisits = model::ServiceHistory(a.Entries);
  // The audit works on the visits built in the line above, so the two must stay in this order.
  a.BookletAudit = model::AuditBooklet(a.ServiceVisits);
  return a;
}

// Expects to run inside readTx, because the list of vehicles and their rows come from separate
// queries.
Result<std::vector<model::CarAnalysis>> Queries::listCarsWithAnalysisInTx(std::string_view profileID) const {
  auto cars = MOVANTRA_TRY(listCars(profileID));
  auto out = MOVANTRA_TRY(analyseCarsInTx(profileID, cars));
  std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return sortKey(x) > sortKey(y); });
  return out;
}

// Analyses the given vehicles with one query per table, whatever their number, and returns them in
// the order of cars. RefreshCarsWithAnalysis merges by position and depends on that order, so
// sorting is left to the callers. If the rows of one table cannot be loaded, the whole call fails.
Result<std::vector<model::CarAnalysis>> Queries::analyseCarsInTx(std::string_view profileID,
                                                                 const std::vector<model::Car>& cars) const {
  std::vector<model::CarAnalysis> out;
  if (cars.empty()) return out;
  std::vector<std::string> ids;
  for (const auto& c : cars) ids.push_back(c.ID);

  auto entries = getEntriesByCar(ids);
  if (!entries) return wrapErr(entries.error(), "get entries");
  auto charges = getRecurringChargesByCar(ids);
  if (!charges) return wrapErr(charges.error(), "get recurring charges");
  auto intervals = getServiceIntervalsByCar(ids);
  if (!intervals) return wrapErr(intervals.error(), "get service intervals");
  auto batteries = getBatteryReadingsByCar(ids);
  if (!batteries) return wrapErr(batteries.error(), "get battery readings");
  auto impairments = getValueImpairmentsByCar(ids);
  if (!impairments) return wrapErr(impairments.error(), "get value impairments");
  auto valuations = getValuationsByCar(ids);
  if (!valuations) return wrapErr(valuations.error(), "get valuations");
  auto trips = getTripsByCar(ids);
  if (!trips) return wrapErr(trips.error(), "get trips");
  auto roles = shareRoles(profileID);

  // Settings, places and clients belong to the owner, not to the viewer, so a shared vehicle is
  // analysed with its owner's prices and rates. Each is read once per owner and reused for that
  // owner's other vehicles.
  std::unordered_map<std::string, model::AnalysisParams> params;
  std::unordered_map<std::string, std::vector<model::NamedLocation>> places;
  std::unordered_map<std::string, std::vector<model::TripClient>> clients;
  for (const auto& car : cars) {
    const std::string& owner = car.OwnerProfileID;
    auto p = params.find(owner);
    if (p == params.end()) p = params.emplace(owner, analysisParams(owner)).first;
    // takeRows empties the loaded lists, which is fine as long as each vehicle appears once in
    // cars.
    auto a = model::AnalyzeCarWithParams(car, takeRows(*entries, car.ID), takeRows(*charges, car.ID), p->second,
                                         takeRows(*impairments, car.ID), takeRows(*valuations, car.ID),
                                         takeRows(*batteries, car.ID));
    a.ServiceIntervals = takeRows(*intervals, car.ID);
    a.Trips = takeRows(*trips, car.ID);
    // A profile's places and clients that cannot be read are none.
    if (!places.contains(owner)) {
      // The empty list is stored after a failure too, so the query is not repeated for the owner's
      // next vehicle.
      std::vector<model::NamedLocation> v;
      if (auto r = getNamedLocations(owner)) v = std::move(*r);
      places.emplace(owner, std::move(v));
    }
    if (!clients.contains(owner)) {
      std::vector<model::TripClient> v;
      if (auto r = getTripClients(owner)) v = std::move(*r);
      clients.emplace(owner, std::move(v));
    }
    // Copied, since the owner's next vehicle needs the same list.
    a.NamedLocations = places[owner];
    a.TripClients = clients[owner];
    auto done = MOVANTRA_TRY(complete(std::move(a), false));
    // Ownership is tested before the shares, as in carRole, so a share row for the owner cannot
    // replace the role "owner".
    if (owner == profileID) {
      done.ViewerRole = "owner";
    } else if (auto r = roles.find(car.ID); r != roles.end()) {
      done.ViewerRole = r->second;
    }
    out.push_back(std::move(done));
  }
  // One query covers all vehicles. If it fails, the analyses are returned without the sale flag
  // being set.
  if (auto live = liveListingCarIDs(*db_, profileID)) {
    for (auto& a : out)
      if (live->contains(a.Car.ID)) a.ForSale = true;
  }
  return out;
}

Result<model::CarAnalysis> Queries::getCarWithAnalysisInTx(std::string_view carID) const {
  // Read first, so that an unknown id ends here before the other tables are asked.
  auto car = MOVANTRA_TRY(GetCar(carID));
  std::vector<std::string> ids{car.ID};
  auto entries = MOVANTRA_TRY(getEntriesByCar(ids));
  auto charges = MOVANTRA_TRY(getRecurringChargesByCar(ids));
  auto intervals = MOVANTRA_TRY(getServiceIntervalsByCar(ids));
  auto batteries = MOVANTRA_TRY(getBatteryReadingsByCar(ids));
  auto impairments = MOVANTRA_TRY(getValueImpairmentsByCar(ids));
  auto valuations = MOVANTRA_TRY(getValuationsByCar(ids));
  auto trips = MOVANTRA_TRY(getTripsByCar(ids));
  // The owner decides which settings, places and clients apply, as in analyseCarsInTx.
  std::string owner = ownerProfileID(carID);
  auto a = model::AnalyzeCarWithParams(car, takeRows(entries, car.ID), takeRows(charges, car.ID), analysisParams(owner),
                                       takeRows(impairments, car.ID), takeRows(valuations, car.ID),
                                       takeRows(batteries, car.ID));
  a.ServiceIntervals = takeRows(intervals, car.ID);
  a.Trips = takeRows(trips, car.ID);
  // Places and clients that cannot be read leave their lists as they are and do not fail the
  // vehicle.
  if (auto r = getNamedLocations(owner)) a.NamedLocations = std::move(*r);
  if (auto r = getTripClients(owner)) a.TripClients = std::move(*r);
  // Passing true adds the plate group. The viewer's role and the sale flag depend on a profile, so
  // GetCarWithAnalysisAs fills them in afterwards.
  return complete(std::move(a), true);
}

// Gives "owner", the role of the share, or an empty text for no access. A failed query also ends
// in the empty text, so callers that test for it refuse access when the role cannot be read.
std::string carRole(db::Conn& db, std::string_view profileID, std::string_view carID) {
  auto owner = db.queryValue<std::optional<std::string>>("SELECT owner_profile_id FROM cars WHERE id = ?", carID);
  if (!owner) return {};
  // The owner is settled without looking at the shares. A vehicle with no stored owner belongs to
  // the default profile.
  if (ownerOr(*owner) == profileID) return "owner";
  auto role =
      db.queryValue<std::string>("SELECT role FROM car_shares WHERE car_id = ? AND profile_id = ?", carID, profileID);
  return role ? *role : std::string();
}

std::string Queries::CarRole(std::string_view profileID, std::string_view carID) const {
  return carRole(*db_, profileID, carID);
}

// Loads all of a profile's shares in one query, where carRole would need up to two for each
// vehicle of a list.
std::map<std::string, std::string, std::less<>> Queries::shareRoles(std::string_view profileID) const {
  std::map<std::string, std::string, std::less<>> out;
  auto r = rows::each(db_->query("SELECT car_id, role FROM car_shares WHERE profile_id = ?", profileID),
                      "query car shares", "scan car share", [&](const db::Rows& rs) -> Result<void> {
                        if (rs.isNull(0) || rs.isNull(1)) return ok();  // skipped
                        out[rs.get<std::string>(0)] = rs.get<std::string>(1);
                        return ok();
                      });
  // After a failure the rows already read are dropped as well, so callers see either all the roles
  // or none.
  if (!r) return {};
  return out;
}

// Newest share first. No role is checked here, so a caller acting for a profile has to do that
// itself.
Result<std::vector<model::CarShare>> Queries::ListSharesForCar(std::string_view carID) const {
  std::vector<model::CarShare> out;
  auto r = rows::each(db_->query("SELECT id, car_id, profile_id, role, created_at FROM car_shares WHERE car_id = ? "
                                 "ORDER BY created_at DESC",
                                 carID),
                      "list car shares", "scan car share", [&](const db::Rows& rs) -> Result<void> {
                        Cols k(rs);
                        model::CarShare s;
                        s.ID = k.text();
                        s.CarID = k.text();
                        s.ProfileID = k.text();
                        s.Role = k.text();
                        s.CreatedAt = k.stamp();
                        out.push_back(std::move(s));
                        return ok();
                      });
  if (!r) return std::unexpected(r.error());
  return out;
}

namespace {
// Reads one row by its id with the same scan functions as the list loaders, so the column list in
// sql must be the one that scan expects. The error of a missing row is passed on with ctx added,
// and checked still recognises it as db::kNoRows.
template <class T, class Scan>
Result<T> oneRow(db::Conn& db, std::string_view sql, std::string_view id, std::string_view ctx, Scan scan) {
  auto r = db.queryRow(sql, id);
  if (!r) return wrapErr(r.error(), ctx);
  T v;
  if (auto s = scan(*r, v); !s) return wrapErr(s.error(), ctx);
  return v;
}

// A row read by its own id, handed out only when the profile has a role on
// the row's vehicle; otherwise it reads as missing.
template <class T>
Result<T> checked(const Queries& q, std::string_view profileID, Result<T> row) {
  if (!row) {
    // Only a missing row is turned into "Not found"; any other failure keeps its own error, so a
    // broken query does not look like a missing row.
    if (row.error().is(db::kNoRows)) return failKind(std::string(kNotFound), "Not found");
    return row;
  }
  // The row has to be read before this test, because its CarID is what the role is asked for. The
  // answer is the same as for a missing id, so it does not reveal that the row exists.
  if (q.CarRole(profileID, row->CarID).empty()) return failKind(std::string(kNotFound), "Not found");
  return row;
}
}  // namespace

// Looks at no profile; code that answers a request for one goes through GetEntryAs. The same holds
// for the two getters that follow.
Result<model::Entry> Queries::GetEntry(std::string_view id) const {
  return oneRow<model::Entry>(*db_, fmt::format("SELECT {} FROM entries e WHERE e.id = ?", kEntryColumns), id,
                              "query entry", scanEntry);
}

Result<model::RecurringCharge> Queries::GetRecurringCharge(std::string_view id) const {
  return oneRow<model::RecurringCharge>(
      *db_, fmt::format("SELECT {} FROM recurring_charges WHERE id = ?", kChargeColumns), id,
      "get recurring charge", scanCharge);
}

Result<model::ServiceInterval> Queries::GetServiceInterval(std::string_view id) const {
  return oneRow<model::ServiceInterval>(
      *db_, fmt::format("SELECT {} FROM service_intervals WHERE id = ?", kIntervalColumns), id,
      "get service interval", scanInterval);
}

Result<model::Entry> Queries::GetEntryAs(std::string_view profileID, std::string_view id) const {
  return checked(*this, profileID, GetEntry(id));
}
Result<model::RecurringCharge> Queries::GetRecurringChargeAs(std::string_view profileID, std::string_view id) const {
  return checked(*this, profileID, GetRecurringCharge(id));
}
Result<model::ServiceInterval> Queries::GetServiceIntervalAs(std::string_view profileID, std::string_view id) const {
  return checked(*this, profileID, GetServiceInterval(id));
}

// Oldest source first. The sources belong to the profile, with the vehicle as an optional part, so
// they are selected without checking a vehicle role.
Result<std::vector<model::ChargeSource>> Queries::ListChargeSources(std::string_view profileID) const {
  std::vector<model::ChargeSource> out;
  auto r = rows::each(db_->query("SELECT id, profile_id, car_id, label, chf_per_kwh, created_at FROM charge_sources "
                                 "WHERE profile_id = ? ORDER BY created_at",
                                 profileID),
                      "query charge sources", "scan charge source", [&](const db::Rows& rs) -> Result<void> {
                        Cols k(rs);
                        model::ChargeSource s;
                        s.ID = k.text();
                        s.ProfileID = k.text();
                        s.CarID = k.optText();
                        s.Label = k.text();
                        s.ChfPerKwh = k.real();
                        s.CreatedAt = k.stamp();
                        out.push_back(std::move(s));
                        return ok();
                      });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Returns a sorted copy with Rank filled in and leaves cars as it is. The lowest value gets rank 1
// for every key: costs of 0.42, 0.31 and 0.55 get the ranks 2, 1 and 3. For buy_date this puts the
// earliest purchase first, and a vehicle without a purchase counts as 0, the start of 1970.
std::vector<model::CarAnalysis> RankCarsBy(const std::vector<model::CarAnalysis>& cars, std::string_view key) {
  using Metric = double (*)(const model::CarAnalysis&);
  // Built once, on the first call. The transparent comparison lets find take the string_view key
  // without making a string.
  static const std::map<std::string, Metric, std::less<>> metrics = {
      {"buy_date", [](const model::CarAnalysis& a) { return a.BuyEntry ? unixSeconds(a.BuyEntry->Date) : 0.0; }},
      {"buy_price", [](const model::CarAnalysis& a) { return a.BuyPrice; }},
      {"km_driven", [](const model::CarAnalysis& a) { return double(a.KmDriven); }},
      {"total_cost", [](const model::CarAnalysis& a) { return a.TotalCost; }},
      {"years_held", [](const model::CarAnalysis& a) { return a.YearsHeld; }},
      {"cost_per_km", [](const model::CarAnalysis& a) { return a.CostPerKm; }},
      {"cost_per_day", [](const model::CarAnalysis& a) { return a.CostPerDay; }},
      {"repair_total", [](const model::CarAnalysis& a) { return a.WorkshopRepairTotal; }},
      {"service_total", [](const model::CarAnalysis& a) { return a.WorkshopTotal; }},
      {"total_per_km", [](const model::CarAnalysis& a) { return a.TotalPerKm; }},
      {"fuel_cost_per_km", [](const model::CarAnalysis& a) { return a.FuelCostPerKm; }},
      {"vehicle_cost_per_km", [](const model::CarAnalysis& a) { return a.VehicleCostPerKm; }},
      {"adj_cost_per_km", [](const model::CarAnalysis& a) { return a.AdjCostPerKm; }},
      {"adj_total_per_km", [](const model::CarAnalysis& a) { return a.AdjTotalPerKm; }},
      {"adj_vehicle_cost_per_km", [](const model::CarAnalysis& a) { return a.AdjVehicleCostPerKm; }},
      {"adj_cost_per_km_economic", [](const model::CarAnalysis& a) { return a.AdjCostPerKmEconomic; }},
      {"adj_total_per_km_economic", [](const model::CarAnalysis& a) { return a.AdjTotalPerKmEconomic; }},
  };
  auto it = metrics.find(key);
  // An unknown key falls back to adj_cost_per_km. That entry must stay in the table, because at()
  // throws when it is missing.
  Metric m = it != metrics.end() ? it->second : metrics.at("adj_cost_per_km");
  std::vector<model::CarAnalysis> out;
  // Vehicles that have not driven any distance are left out, so the result can be shorter than
  // cars or empty.
  for (const auto& a : cars)
    if (a.KmDriven > 0) out.push_back(a);
  std::sort(out.begin(), out.end(), [m](const auto& x, const auto& y) { return m(x) < m(y); });
  // Ranks follow the position, so two vehicles with equal values still get different ranks.
  for (size_t i = 0; i < out.size(); ++i) out[i].Rank = static_cast<int64_t>(i + 1);
  return out;
}

}  // namespace movantra::features::ledger
