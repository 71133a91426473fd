// Tax and e-vignette of interchangeable-plate groups.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "db/db.hpp"
#include "features/tax/store.hpp"
#include "features/tax/tax.hpp"
#include "features/ledger/queries.hpp"
#include "log/log.hpp"

namespace movantra::features::tax {

namespace {

using ShareRule = std::function<double(const MemberTax& other, const MemberTax& bearer, int index)>;

// One amount per vehicle class, in the order car, heavy, moto, trailer that the brace lists in the
// rule table rely on. A group that wsClass does not know is charged as a car.
struct Fees {
  double car, heavy, moto, trailer;
  double of(std::string_view group) const {
    std::string cls = wsClass(group);
    if (cls == "heavy") return heavy;
    if (cls == "moto") return moto;
    if (cls == "trailer") return trailer;
    return car;
  }
};

// The rule for a canton without an entry in the table: the other members pay nothing.
ShareRule wsNone() {
  return [](const MemberTax&, const MemberTax&, int) { return 0.0; };
}
// Each of the other members pays the fee of its own class, whatever the bearer is. In AR a
// motorcycle pays 37 and a car 132.
ShareRule wsFlatPerVehicle(Fees fees) {
  return [fees](const MemberTax& other, const MemberTax&, int) { return fees.of(other.VehicleGroup); };
}
// The group pays one fee, priced by the bearer's class and charged to the member at index 0. In AG
// with a car as bearer, the others pay 60, 0, 0.
ShareRule wsFlatPerGroup(Fees fees) {
  return [fees](const MemberTax&, const MemberTax& bearer, int i) { return i == 0 ? fees.of(bearer.VehicleGroup) : 0; };
}
// The single fee goes to index 0, but each member adds its own surcharge. In LU with a car as
// bearer and surcharges of 30 and 10, the first pays 82 + 30 = 112 and the second 10.
ShareRule wsFlatPlusOwnSurcharge(Fees fees) {
  return [fees](const MemberTax& other, const MemberTax& bearer, int i) {
    return (i == 0 ? fees.of(bearer.VehicleGroup) : 0) + other.Surcharge;
  };
}
// Only the member at index 0 pays, and never more than its own tax. With a cap of 120, an own tax
// of 90 gives 90 and one of 300 gives 120.
ShareRule wsCappedFlat(double cap) {
  return [cap](const MemberTax& other, const MemberTax&, int i) { return i == 0 ? std::min(cap, other.OwnTax) : 0; };
}
// A limit of 0 means no limit. In UR (0.25, 30, 150) an own tax of 100 gives 25, raised to 30; 400
// gives 100; 800 gives 200, cut to 150.
ShareRule wsPercent(double fraction, double minimum, double maximum) {
  return [=](const MemberTax& other, const MemberTax&, int) {
    double r = fraction * other.OwnTax;
    if (minimum > 0 && minimum > r) r = minimum;
    if (maximum > 0 && r > maximum) r = maximum;
    return r;
  };
}

// Built once, on first use. The transparent comparator std::less<> lets plateGroupOtherShare
// search with a string_view without making a string first.
const std::map<std::string, ShareRule, std::less<>>& plateGroupShareRules() {
  static const std::map<std::string, ShareRule, std::less<>> rules = {
      {"AG", wsFlatPerGroup({60, 60, 20, 20})},
      {"SZ", wsFlatPerGroup({66, 66, 20, 26})},
      {"ZH", wsFlatPerGroup({50, 50, 30, 30})},
      {"ZG", wsFlatPerGroup({80, 80, 80, 80})},
      {"LU", wsFlatPlusOwnSurcharge({82, 245, 31, 61})},
      {"AR", wsFlatPerVehicle({132, 132, 37, 132})},
      {"OW", wsFlatPerVehicle({60, 100, 25, 25})},
      {"BL", wsFlatPerVehicle({55, 55, 55, 55})},
      {"BS", wsFlatPerVehicle({70, 70, 18, 25})},
      {"SO", wsFlatPerVehicle({55, 165, 22, 55})},
      {"AI", wsCappedFlat(120)},
      {"GL", wsPercent(0.25, 0, 0)},
      {"GR", wsPercent(0.2, 0, 0)},
      {"TG", wsPercent(0.25, 0, 0)},
      {"UR", wsPercent(0.25, 30, 150)},
      {"TI",
       [](const MemberTax& other, const MemberTax& bearer, int) {
         // The same class as the bearer pays 20 percent of its own tax, another class 50 percent:
         // for 300 that is 60 or 150.
         return (wsClass(other.VehicleGroup) == wsClass(bearer.VehicleGroup) ? 0.2 : 0.5) * other.OwnTax;
       }},
      {"SH",
       [](const MemberTax& other, const MemberTax&, int) -> double {
         std::string cls = wsClass(other.VehicleGroup);
         if (cls == "moto" || cls == "trailer") return 24;
         if (cls == "heavy") return 168;
         // Adds 12 for each started 500 ccm above 800. At 1600 ccm, 800 / 500 = 1.6 rounds up to
         // 2, so the share is 48 + 24 = 72; up to 800 ccm the max keeps it at 48.
         return 48 + 12 * std::ceil(std::max<double>(0, static_cast<double>(other.DisplacementCcm) - 800) / 500);
       }},
  };
  return rules;
}

// The inputs are kept beside the result because the share rules also need the vehicle group and
// the displacement.
struct Member {
  cantontax::Inputs in;
  cantontax::Result result;
};

// Each listed member's inputs and tax; members that cannot be read are left out.
std::map<std::string, Member> memberResults(db::Conn& db, const std::vector<model::Car>& members) {
  std::map<std::string, Member> out;
  // Read once before the loop, so that all members are computed for the same year even if the
  // clock passes New Year meanwhile.
  int year = taxYear();
  for (const model::Car& m : members) {
    auto in = carTaxInputs(db, m.ID);
    if (!in) continue;
    out[m.ID] = Member{*in, cantontax::AnnualTaxCHF(*in, year)};
  }
  return out;
}

std::map<std::string, cantontax::Result> resultsOf(const std::map<std::string, Member>& members) {
  std::map<std::string, cantontax::Result> out;
  for (const auto& [id, m] : members) out[id] = m.result;
  return out;
}

// Follows the same ownership rule as refreshEstimatedTax: a row with mark 0 stays, and a
// suppressed car gets no new row. An amount of 0 is written like any other, so a member that pays
// nothing gets a row with 0.
void writeGroupTax(db::Conn& db, std::string_view carID, double amount) {
  inWriteTransaction(db, carID, "§110: seed group tax failed", [&](db::Conn& tx) {
    auto charge = oldestCharge(tx, carID, "tax");
    if (!charge) {
      log::Error("§110: group tax lookup failed", {{"carID", carID}, {"error", charge.error()}});
      return false;
    }
    if (!*charge) {
      if (taxChargeSuppressed(tx, carID)) return true;
      if (auto r = insertCharge(tx, carID, "tax", amount, 1); !r) {
        log::Error("§110: seed group tax failed", {{"carID", carID}, {"error", r.error()}});
        return false;
      }
      return true;
    }
    if ((*charge)->isEstimated == 0) return true;
    if (auto r = updateCharge(tx, (*charge)->id, amount); !r) {
      log::Error("§110: update group tax failed", {{"carID", carID}, {"error", r.error()}});
      return false;
    }
    return true;
  });
}

void writeGroupVignette(db::Conn& db, std::string_view carID, double amount) {
  inWriteTransaction(db, carID, "§110: seed group vignette failed", [&](db::Conn& tx) {
    auto charge = oldestCharge(tx, carID, "vignette");
    if (!charge) {
      log::Error("§110: group vignette lookup failed", {{"carID", carID}, {"error", charge.error()}});
      return false;
    }
    if (!*charge) {
      // A member that owes no vignette gets no new row, whereas an existing estimate is set to 0
      // further down.
      if (amount <= 0) return true;
      if (auto r = insertCharge(tx, carID, "vignette", amount, 1); !r) {
        log::Error("§110: seed group vignette failed", {{"carID", carID}, {"error", r.error()}});
        return false;
      }
      return true;
    }
    if ((*charge)->isEstimated == 0) return true;
    if (auto r = updateCharge(tx, (*charge)->id, amount); !r) {
      log::Error("§110: update group vignette failed", {{"carID", carID}, {"error", r.error()}});
      return false;
    }
    return true;
  });
}

// A car that no longer shares a vignette pays its own again: an estimated
// vignette charge that the group set to 0 goes back to the group amount.
void restoreOwnVignette(db::Conn& db, std::string_view carID) {
  inWriteTransaction(db, carID, "§110: update group vignette failed", [&](db::Conn& tx) {
    auto charge = oldestCharge(tx, carID, "vignette");
    if (!charge) {
      log::Error("§110: group vignette lookup failed", {{"carID", carID}, {"error", charge.error()}});
      return false;
    }
    // Acts only on an estimate that stands at 0. A missing row is not created, and an owner's
    // amount or a positive estimate stays as it is.
    if (!*charge || (*charge)->isEstimated == 0 || (*charge)->amount > 0) return true;
    if (auto r = updateCharge(tx, (*charge)->id, kGroupVignetteCHF); !r) {
      log::Error("§110: update group vignette failed", {{"carID", carID}, {"error", r.error()}});
      return false;
    }
    return true;
  });
}

struct GroupState {
  std::string groupID;
  bool evignette = false;
};

// nullopt means that the car could not be read, while an empty groupID means that it has no group.
// The callers stop on the first and treat the car as alone on the second.
std::optional<GroupState> groupOf(db::Conn& db, std::string_view carID) {
  auto row = db.queryRow("SELECT COALESCE(plate_group_id, ''), COALESCE(plate_group_evignette, 0) FROM cars WHERE id = ?",
                         carID);
  if (!row) return std::nullopt;
  return GroupState{row->get<std::string>(0), row->get<int64_t>(1) != 0};
}

// The car on its own plate: its own tax, and its own vignette back.
void alone(db::Conn& db, std::string_view carID) {
  // No placeholder and no fallback are allowed here, so a missing tax row is seeded only when the
  // engine has a figure.
  refreshEstimatedTax(db, carID, false, 0);
  restoreOwnVignette(db, carID);
}

}  // namespace

std::string wsClass(std::string_view group) {
  if (group == "truck") return "heavy";
  if (group == "moto") return "moto";
  if (group == "trailer") return "trailer";
  return "car";
}

// Surcharge comes from the component "steuerzuschlag" and stays 0 when the result has no
// components or not this one.
MemberTax memberTaxOf(const std::string& id, const cantontax::Inputs& in, const cantontax::Result& r) {
  MemberTax m{.ID = id, .OwnTax = r.CHF, .VehicleGroup = in.Group, .DisplacementCcm = in.DisplacementCcm};
  if (r.Components)
    if (auto it = r.Components->find("steuerzuschlag"); it != r.Components->end()) m.Surcharge = it->second;
  return m;
}

double plateGroupOtherShare(std::string_view bearerCanton, const MemberTax& other, const MemberTax& bearer, int index) {
  const auto& rules = plateGroupShareRules();
  auto it = rules.find(bearerCanton);
  const ShareRule rule = it == rules.end() ? wsNone() : it->second;
  return rule(other, bearer, index);
}

// A member with a figure beats one without, and within the same kind the higher tax wins. With A
// at 900 but confidence 0, and B and C both at 300 with a figure, B replaces A, and C does not
// replace B because the comparison is strict. The start value of -1 lets a member with a tax of 0
// become bearer.
PlateGroupTax decidePlateGroupTax(const std::map<std::string, cantontax::Result>& results) {
  PlateGroupTax out;
  bool bestComputable = false;
  double bestAmount = -1;
  for (const auto& [id, r] : results) {  // ascending byte order
    bool computable = r.Confidence != 0;
    if ((computable && !bestComputable) || (computable == bestComputable && r.CHF > bestAmount)) {
      out.bearer = id;
      bestComputable = computable;
      bestAmount = r.CHF;
    }
  }
  for (const auto& [id, r] : results)
    if (id != out.bearer) out.others.push_back(id);
  if (!out.bearer.empty()) out.bearerCHF = results.at(out.bearer).CHF;
  return out;
}

void refreshPlateGroupTax(db::Conn& db, std::string_view carID) {
  auto group = groupOf(db, carID);
  if (!group) return;
  if (group->groupID.empty()) return alone(db, carID);
  auto members = ledger::plateGroupMembers(db, group->groupID);
  if (!members) {
    log::Error("§110: plate group members for tax", {{"carID", carID}, {"error", members.error()}});
    return;
  }
  if (members->size() < 2) return alone(db, carID);
  auto results = memberResults(db, *members);
  // With no results the bearer would be an empty id, and the lookup below would throw.
  if (results.empty()) return;
  PlateGroupTax decided = decidePlateGroupTax(resultsOf(results));
  const Member& bearer = results.at(decided.bearer);
  // A bearer without a figure means that no member has one, since decidePlateGroupTax prefers
  // those that do. The stored charges then stay as they are.
  if (bearer.result.Confidence == 0) return;
  writeGroupTax(db, decided.bearer, decided.bearerCHF);
  MemberTax bearerTax = memberTaxOf(decided.bearer, bearer.in, bearer.result);
  int index = 0;
  for (const std::string& id : decided.others) {
    const Member& m = results.at(id);
    // A member without a figure keeps its stored charge but still uses up its index, because the
    // index is its position among the others, not a count of writes.
    if (m.result.Confidence != 0)
      writeGroupTax(db, id,
                    plateGroupOtherShare(bearer.result.Canton, memberTaxOf(id, m.in, m.result), bearerTax, index));
    ++index;
  }
}

// The bearer is chosen from the tax results as for the tax itself, but it needs no figure here: a
// group the engine cannot compute still gets one vignette.
void refreshPlateGroupVignette(db::Conn& db, std::string_view carID) {
  auto group = groupOf(db, carID);
  if (!group) return;
  if (group->groupID.empty()) return restoreOwnVignette(db, carID);
  auto members = ledger::plateGroupMembers(db, group->groupID);
  if (!members) return;
  if (!group->evignette) {
    // The group dropped the shared vignette: every member pays its own.
    for (const model::Car& m : *members) restoreOwnVignette(db, m.ID);
    return;
  }
  if (members->size() < 2) return restoreOwnVignette(db, carID);
  auto results = memberResults(db, *members);
  // When no member's inputs can be read, the first listed member carries the vignette, so the
  // group still has exactly one bearer.
  std::string bearer =
      results.empty() ? members->front().ID : decidePlateGroupTax(resultsOf(results)).bearer;
  for (const model::Car& m : *members) writeGroupVignette(db, m.ID, m.ID == bearer ? kGroupVignetteCHF : 0);
}

}  // namespace movantra::features::tax
