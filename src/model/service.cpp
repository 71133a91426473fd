/*
 * Turns ledger entries into a service history, audits such a history, extracts booklet records and
 * lists default intervals. IsServiceEntry is the gate for both ServiceHistory and StampedRecords.
 * ServiceHistory makes a visit of each entry that passes, then joins stamps to priced visits
 * through sameVisit and merge; its result is in the form AuditBooklet takes. No state is kept
 * between calls.
 */
#include "model/service.hpp"

#include <algorithm>
#include <cstdlib>

#include "model/kinds.hpp"

namespace movantra::model {

// merge compares these ranks with a strict greater-than, so joining two visits can raise the
// evidence but not lower it, and an unknown text never displaces a known one.
int ProvenanceRank(std::string_view p) {
  if (p == "stamped") return 2;
  if (p == "invoice") return 1;
  return 0;
}

namespace {
// Overrun that is still tolerated. Scheduled at 30,000 and done at 40,000 is not late; at 40,001
// the result is 10,001.
constexpr int64_t kLateKm = 10'000;
// Distance and time are tested separately in AuditBooklet: exceeding either limit makes a gap,
// while just reaching it does not.
constexpr int64_t kGapKm = 40'000;
constexpr double kGapYears = 3;
// Inclusive tolerance: readings of 50,000 and 50,100 can be one visit, 50,000 and 50,101 cannot.
constexpr int64_t kSameVisitKm = 100;
}  // namespace

// Returns the whole overrun, not just the part beyond the tolerance. A result of 0 means on time,
// within tolerance, or not decidable for lack of a reading or a positive schedule.
int64_t ServiceVisit::LateKm() const {
  if (!HasKm || !ScheduledKm || *ScheduledKm <= 0) return 0;
  int64_t d = Km - *ScheduledKm;
  return d > kLateKm ? d : 0;
}

// The same rule as for ServiceVisit, with an optional reading in place of the HasKm flag. Change
// both together.
int64_t ServiceRecord::LateKm() const {
  if (!PerformedKm || !ScheduledKm || *ScheduledKm <= 0) return 0;
  int64_t d = *PerformedKm - *ScheduledKm;
  return d > kLateKm ? d : 0;
}

// The four excluded categories are tested first, so a fuel entry stays out even if it carries
// service items. Any other entry qualifies by its category or by having at least one item.
bool IsServiceEntry(const Entry& e) {
  const auto& k = e.Category;
  if (k == "fuel" || k == "electricity" || k == "buy" || k == "sell") return false;
  return IsWorkshopKind(k) || !e.ServiceItems.empty();
}

namespace {

ServiceVisit visitOf(const Entry& e) {
  ServiceVisit v;
  v.Date = e.Date;
  v.Vendor = e.Vendor;
  v.EntryID = e.ID;
  v.RecordID = e.ServiceRecordID;
  v.Title = e.Description;
  v.Km = e.Km;
  // An entry has no optional for its reading, so 0 or less is taken as none.
  v.HasKm = e.Km > 0;
  for (const auto& t : e.ServiceItems) v.Items.push_back(t.Item);
  v.Amount = e.Amount;
  // Only NoCost removes the amount. An Amount of 0 without that flag still counts as a cost, which
  // decides the side on which ServiceHistory puts the visit.
  v.HasAmount = !e.NoCost;
  v.Provenance = e.EvidenceLevel();
  // The entry has one attachment flag. On a stamped entry it is taken as the scan, on any other as
  // the invoice.
  if (v.Provenance == "stamped") v.HasScan = e.HasInvoice;
  else v.HasInvoice = e.HasInvoice;
  if (e.Booklet) {
    v.ServiceType = e.Booklet->ServiceType;
    v.ScheduledKm = e.Booklet->ScheduledKm;
    v.NextServiceKm = e.Booklet->NextServiceKm;
    v.OilSpec = e.Booklet->OilSpec;
    v.NextServiceDate = NextServiceDateAt(e.Booklet);
    // Must follow the assignment of ServiceType, which serves as the title when the description is
    // empty.
    if (v.Title.empty()) v.Title = v.ServiceType;
  }
  return v;
}

// When both visits have a reading, the readings alone decide and the dates are ignored. The
// calendar day is compared only if at least one reading is missing.
bool sameVisit(const ServiceVisit& stamp, const ServiceVisit& cand) {
  if (stamp.HasKm && cand.HasKm) return std::llabs(stamp.Km - cand.Km) <= kSameVisitKm;
  return truncateToDay(stamp.Date) == truncateToDay(cand.Date);
}

// The stamp is the base and keeps its date, booklet data, scan flag and RecordID. Cost, invoice
// flag and EntryID come from the other visit, so the merged visit points at the entry that was
// paid.
ServiceVisit merge(ServiceVisit stamp, const ServiceVisit& inv) {
  stamp.Amount = inv.Amount;
  stamp.HasAmount = inv.HasAmount;
  stamp.EntryID = inv.EntryID;
  stamp.HasInvoice = inv.HasInvoice;
  if (!stamp.HasKm && inv.HasKm) {
    stamp.Km = inv.Km;
    stamp.HasKm = true;
  }
  if (stamp.Vendor.empty()) stamp.Vendor = inv.Vendor;
  if (stamp.Title.empty()) stamp.Title = inv.Title;
  // Union without duplicates, the stamp's items first: oil, tires joined with tires, brake_fluid
  // gives oil, tires, brake_fluid.
  if (!inv.Items.empty()) {
    std::vector<std::string> items;
    auto addAll = [&](const std::vector<std::string>& list) {
      for (const auto& it : list)
        if (std::find(items.begin(), items.end(), it) == items.end()) items.push_back(it);
    };
    addAll(stamp.Items);
    addAll(inv.Items);
    stamp.Items = std::move(items);
  }
  if (ProvenanceRank(inv.Provenance) > ProvenanceRank(stamp.Provenance)) stamp.Provenance = inv.Provenance;
  return stamp;
}

template <class T>
void stableSortByDate(std::vector<T>& v) {
  std::stable_sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.Date < b.Date; });
}

}  // namespace

// Matching is greedy: each stamp, oldest first, takes the nearest free candidate, and a candidate
// is used at most once. Whatever finds no partner is kept as a visit of its own.
std::vector<ServiceVisit> ServiceHistory(const std::vector<Entry>& entries) {
  std::vector<ServiceVisit> stamps, cands;
  for (const auto& e : entries) {
    if (!IsServiceEntry(e)) continue;
    ServiceVisit v = visitOf(e);
    // A stamped entry that has its own cost needs no invoice and joins the candidates. Two stamps
    // without a cost are never merged with each other.
    if (v.Provenance == "stamped" && !v.HasAmount) stamps.push_back(std::move(v));
    else cands.push_back(std::move(v));
  }
  stableSortByDate(stamps);
  std::vector<bool> used(cands.size(), false);
  std::vector<ServiceVisit> out;
  out.reserve(stamps.size() + cands.size());
  for (auto& s : stamps) {
    std::optional<size_t> best;
    int64_t bestDiff = 0;
    for (size_t i = 0; i < cands.size(); ++i) {
      if (used[i] || !sameVisit(s, cands[i])) continue;
      // A missing reading counts as 0. For a stamp at 50,000, a candidate at 50,040 differs by 40,
      // while one of the same day without a reading differs by 50,000 and loses. On a tie the
      // earlier candidate stays.
      int64_t diff = std::llabs((s.HasKm ? s.Km : 0) - (cands[i].HasKm ? cands[i].Km : 0));
      if (!best || diff < bestDiff) {
        best = i;
        bestDiff = diff;
      }
    }
    if (best) {
      used[*best] = true;
      out.push_back(merge(std::move(s), cands[*best]));
    } else {
      out.push_back(std::move(s));
    }
  }
  for (size_t i = 0; i < cands.size(); ++i)
    if (!used[i]) out.push_back(std::move(cands[i]));
  stableSortByDate(out);
  return out;
}

// Sorts pointers rather than copies, so the caller's order is untouched. Readings are compared
// between neighbouring visits that have one; the others add to Count and the date range only.
std::optional<BookletAudit> AuditBooklet(const std::vector<ServiceVisit>& visits) {
  if (visits.empty()) return std::nullopt;
  std::vector<const ServiceVisit*> sorted;
  sorted.reserve(visits.size());
  for (const auto& v : visits) sorted.push_back(&v);
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->Date < b->Date; });
  BookletAudit a;
  a.Count = static_cast<int64_t>(sorted.size());
  a.FirstDate = sorted.front()->Date;
  a.LastDate = sorted.back()->Date;
  const ServiceVisit* prev = nullptr;
  for (const auto* v : sorted) {
    if (v->LateKm() > 0) ++a.LateCount;
    if (!v->HasKm) continue;
    if (!prev) a.FirstKm = v->Km;
    a.LastKm = v->Km;
    if (prev) {
      // A falling reading is flagged and not tested as a gap, but it still becomes the next
      // reference. Readings of 80,000, 30,000 and 85,000 give one flag and then a gap of 55,000.
      if (v->Km < prev->Km) {
        a.Flags.push_back({v->Date, v->Km, prev->Date, prev->Km});
      } else {
        double years = hoursBetween(prev->Date, v->Date) / kHoursPerYear;
        int64_t km = v->Km - prev->Km;
        if (km > kGapKm || years > kGapYears) a.Gaps.push_back({prev->Date, v->Date, prev->Km, v->Km, years, km});
      }
    }
    prev = v;
  }
  // Late services do not count against completeness; a single visit is never complete.
  a.Complete = a.Count >= 2 && a.Gaps.empty() && a.Flags.empty();
  return a;
}

// Keeps the input order and merges nothing. Stamped entries with a cost are included, unlike in
// the stamp list of ServiceHistory.
std::vector<ServiceRecord> StampedRecords(const std::vector<Entry>& entries) {
  std::vector<ServiceRecord> out;
  for (const auto& e : entries) {
    if (!IsServiceEntry(e) || e.EvidenceLevel() != "stamped") continue;
    ServiceRecord r;
    r.ID = e.ServiceRecordID.empty() ? e.ID : e.ServiceRecordID;
    r.CarID = e.CarID;
    r.Date = e.Date;
    r.Vendor = e.Vendor;
    r.CreatedAt = e.CreatedAt;
    if (e.Km > 0) r.PerformedKm = e.Km;
    for (const auto& t : e.ServiceItems) r.CatalogItems.push_back(t.Item);
    r.Source = "transfer";
    // Description and "transfer" are defaults; non-empty booklet values replace them below.
    r.ServiceType = e.Description;
    if (e.Booklet) {
      if (!e.Booklet->ServiceType.empty()) r.ServiceType = e.Booklet->ServiceType;
      r.ScheduledKm = e.Booklet->ScheduledKm;
      r.NextServiceKm = e.Booklet->NextServiceKm;
      r.OilSpec = e.Booklet->OilSpec;
      r.NextServiceDate = NextServiceDateAt(e.Booklet);
      if (!e.Booklet->Source.empty()) r.Source = e.Booklet->Source;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<ServiceInterval> DefaultServiceIntervals(std::string_view drivetrain, std::string_view vehicleClass) {
  struct Row {
    const char* item;
    int64_t km;
    int64_t months;
    bool fuelOnly;
  };
  // Only these two drivetrains drop the fuelOnly rows. An unknown or empty drivetrain keeps them.
  bool burnsFuel = drivetrain != "elektro" && drivetrain != "wasserstoff";
  std::vector<Row> rows;
  if (vehicleClass == "moto") {
    rows = {{"oil", 6000, 12, true}, {"chain_drive", 10000, 12, true}, {"brake_fluid", 0, 24, false},
            {"tires", 15000, 0, false}};
  } else if (vehicleClass == "rv") {
    rows = {{"oil", 15000, 12, true}, {"brake_fluid", 0, 24, false}, {"tires", 40000, 0, false},
            {"gas_inspection", 0, 36, false}, {"heating_service", 0, 12, false}};
  } else if (vehicleClass == "truck") {
    rows = {{"oil", 30000, 12, true}, {"brake_fluid", 0, 24, false}, {"tires", 80000, 0, false},
            {"hu_annual", 0, 12, false}, {"tacho_cal", 0, 24, false}};
  } else if (vehicleClass == "trailer") {
    rows = {{"gas_inspection", 0, 36, false}, {"tires", 0, 60, false}};
  } else {
    // Also serves any class not named above. The shorter tyre interval is for "elektro" alone;
    // "wasserstoff" gets 40,000.
    rows = {{"oil", 15000, 12, true}, {"brake_fluid", 0, 24, false}, {"cabin_filter", 30000, 24, false},
            {"tires", drivetrain == "elektro" ? 30000 : 40000, 0, false}};
  }
  std::vector<ServiceInterval> out;
  for (const auto& r : rows) {
    if (r.fuelOnly && !burnsFuel) continue;
    ServiceInterval si;
    si.Item = r.item;
    si.EveryKm = r.km;
    si.EveryMonths = r.months;
    out.push_back(std::move(si));
  }
  return out;
}

}  // namespace movantra::model
