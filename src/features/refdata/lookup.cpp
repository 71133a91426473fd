/*
 * Joins several reference readers into answers about one type-approval code. Each public path
 * first needs the code's approval record, whose own fields then lead to the certificate, the
 * generation or the class; without it the answer is none or empty text. Nothing is cached here, so
 * the readers are asked again on each call.
 */
#include "features/refdata/lookup.hpp"

#include <chrono>

#include "features/ledger/car_request.hpp"
#include "features/ledger/queries.hpp"
#include "tgdata/labelinputs.hpp"
#include "tgdata/rarity.hpp"
#include "tgdata/tas.hpp"
#include "tgdata/text.hpp"
#include "tgdata/tgdata.hpp"

namespace movantra::features::refdata {

namespace {

// The current calendar day in UTC, cut down from the clock's finer time.
std::chrono::sys_days today() { return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()); }

}  // namespace

std::optional<tgdata::ECOCRecord> lookupECOC(const tgdata::DB& tg, const tgdata::Approval* approval,
                                             const std::optional<std::string>& vin) {
  auto ecoc = tgdata::ECOCReader();
  if (!ecoc.Available() || !approval) return std::nullopt;
  std::string prefix;
  if (vin) {
    // Trimming and upper-casing come before the cut, so " wvwzzz1kz6w" gives "WVWZZZ1KZ6". A
    // missing or shorter VIN leaves the prefix empty, and the lookup still runs with the key.
    std::string v = tgdata::toUpper(tgdata::trimSpace(*vin));
    // Ten code points; a VIN is ASCII, anything else is cut by bytes alike.
    if (tgdata::codePoints(v) >= 10) prefix = v.substr(0, 10);
  }
  for (const auto& key : tg.EUForTG(approval->TGCode))
    if (auto r = ecoc.LookupECOC(key, prefix)) return r;
  return std::nullopt;
}

std::optional<tgdata::SpecSheet> resolveSheet(const std::optional<std::string>& code,
                                              const std::optional<std::string>& vin) {
  if (!code) return std::nullopt;
  auto tg = tgdata::Reader();
  auto approval = tg.Lookup(*code);
  if (!approval) return std::nullopt;
  auto tas = tgdata::TASReader().LookupSheet(*code);
  auto gen = tg.LookupGeneration(approval->TGCode);
  auto ecoc = lookupECOC(tg, &*approval, vin);
  // Only the approval is required; each other part is passed as null when its lookup found
  // nothing.
  auto sheet = tgdata::BuildSheet(&*approval, tas ? &*tas : nullptr, ecoc ? &*ecoc : nullptr, gen ? &*gen : nullptr,
                                  {.GroupThousands = true});
  // Rarity hangs on the generation's key, so it can be added only when a generation was found.
  if (sheet && gen) sheet->Rarity = tgdata::RarityReader().Lookup(gen->GenKey);
  return sheet;
}

std::string currentScaleClass(const std::optional<std::string>& code) {
  if (!code) return "";
  auto approval = tgdata::Reader().Lookup(*code);
  if (!approval) return "";
  return tgdata::currentScaleClassOf(*approval, today()).first;
}

std::optional<std::string> resolveEfficiencyClass(const std::string& code, const std::string& firstRegistration) {
  if (code.empty()) return std::nullopt;
  auto approval = tgdata::Reader().Lookup(code);
  if (!approval) return std::nullopt;
  // A failed classification and an empty class both become none, so a caller that gets a value has
  // a real class.
  auto [r, ok] = tgdata::classifySpecOn(&*approval, tgdata::registrationDate(firstRegistration, approval->FirstYear));
  if (!ok || r.Class.empty()) return std::nullopt;
  return r.Class;
}

// A class already in the request is kept. An empty list means the request was left unchanged.
std::vector<std::string> enrichCarEfficiencyClass(ledger::CreateCarRequest& req) {
  if (!req.EfficiencyClass.empty()) return {};
  auto cls = resolveEfficiencyClass(req.TypeApproval, req.FirstRegistration);
  if (!cls) return {};
  req.EfficiencyClass = *cls;
  return {"efficiency_class"};
}

std::optional<std::string> sheetEfficiencyClass(const model::CarAnalysis& a) {
  auto sheet = resolveSheet(a.Car.TypeApproval, a.Car.VIN);
  if (!sheet) return std::nullopt;
  return sheet->EfficiencyClass;
}

}  // namespace movantra::features::refdata
