/*
 * Turns type-approval codes, VINs and make or model fragments into reference data and sends the
 * result to the page as signal patches or rendered fragments. The handlers read the request's
 * signals, ask tgdata::Reader and answer over SSE, while carFormApplyPatch, wizardApplyPatch and
 * resolveLookup decide without touching request or response. Two paths create a car, LookupCar
 * from a typed number and ConsumePrefill from a cookie; both go through insertCarRow and publish
 * car.created only once the write has succeeded. AddRefDataHandlers binds the routes;
 * ConsumePrefill is not among them and is called directly.
 */
#include "features/vehicles/lookup_handlers.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "bus/bus.hpp"
#include "db/db.hpp"
#include "features/refdata/autofill.hpp"
#include "features/refdata/realworld_offer.hpp"
#include "features/refdata/suggest.hpp"
#include "features/ledger/queries.hpp"
#include "http/cookie.hpp"
#include "http/middleware.hpp"
#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "log/log.hpp"
#include "model/estimate.hpp"
#include "model/event.hpp"
#include "tgdata/codes.hpp"
#include "tgdata/realworld.hpp"
#include "tgdata/text.hpp"
#include "tgdata/tgdata.hpp"
#include "web/signals.hpp"
#include "web/sse.hpp"

namespace movantra::features::vehicles {

namespace {

constexpr int kSuggestLimit = 8;
// Holds a type-approval code. ConsumePrefill reads and deletes the cookie under this name, so
// whatever sets it must use the same one.
constexpr std::string_view kPrefillCookie = "movantra_prefill";

// Capitals and digits without I, O and Q, exactly 17 of them. Lower case does not match, so
// resolveLookup converts its input first. The static compiles the pattern once, on first use.
const RE2& vinPattern() {
  static const RE2 re("^[A-HJ-NPR-Z0-9]{17}$");
  return re;
}

// num and txt keep the text flag in step with the member that is filled; signalPatchJSON looks at
// the flag alone to pick which one it writes.
PatchValue num(double v) { return {.number = v}; }
PatchValue txt(std::string s) { return {.text = true, .str = std::move(s)}; }

// A reader who closes the page ends the stream in the middle of a patch, which is ordinary and not
// logged. Nothing is passed back, so callers that must stop on a failed patch check the result
// themselves.
void logPatch(const Result<void>& r, std::string_view message) {
  if (!r && !live::isClientGone(r.error())) log::Error(message, {{"error", r.error()}});
}

// A number signal as the library sends it: a number, or the text of a bound
// input; an empty text is no value.
Result<void> readNumber(const web::Signals& s, std::string_view path, double& out) {
  // A missing signal is a success that leaves out untouched, so the caller's default stays.
  if (!s.has(path)) return {};
  double v = 0;
  if (auto r = s.read({{path, &v}}); r) {
    out = v;
    return {};
  }
  std::string t;
  if (auto r = s.read({{path, &t}}); !r) return r;
  auto trimmed = tgdata::trimSpace(t);
  if (trimmed.empty()) return {};
  // The whole text has to be used up: " 7.5 " is trimmed and gives 7.5, while "7,5" stops at the
  // comma and is refused instead of being read as 7.
  auto [p, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), v);
  if (ec != std::errc() || p != trimmed.data() + trimmed.size())
    return failKind(std::string(web::kBadSignals), "signal {}: not a number", path);
  out = v;
  return {};
}
Result<void> readInt(const web::Signals& s, std::string_view path, int64_t& out) {
  // Seeded with the current value, so that a missing or empty signal writes the same number back.
  // The cast below drops decimals: 1598.9 becomes 1598.
  double v = double(out);
  if (auto r = readNumber(s, path, v); !r) return r;
  out = int64_t(v);
  return {};
}

// All or nothing: one unreadable signal fails the whole input, and ApplyCarFormModel then sends no
// patch. Absent numbers keep the zero of CarFormApplyInput, which carFormApplyPatch takes as "not
// entered".
Result<CarFormApplyInput> readApplyInput(const http::Request& req) {
  auto sig = MOVANTRA_TRY(web::ReadSignals(req));
  CarFormApplyInput in;
  if (auto r = sig.read({{"type_approval", &in.TypeApproval}, {"cf_new", &in.CfNew}, {"drivetrain", &in.Drivetrain}});
      !r)
    return std::unexpected(r.error());
  for (auto [path, target] : std::initializer_list<std::pair<std::string_view, int64_t*>>{
           {"model_year", &in.ModelYear},
           {"displacement_ccm", &in.DisplacementCcm},
           {"kerb_weight_kg", &in.KerbWeightKg},
           {"gross_weight_kg", &in.GrossWeightKg},
           {"trailer_load_kg", &in.TrailerLoadKg},
           {"seats", &in.Seats},
           {"emission_class", &in.EmissionClass}})
    if (auto r = readInt(sig, path, *target); !r) return std::unexpected(r.error());
  for (auto [path, target] : std::initializer_list<std::pair<std::string_view, double*>>{
           {"power_kw", &in.PowerKw},
           {"fuel_consumption_l100km", &in.FuelConsumption},
           {"consumption_kwh100km", &in.ConsumptionKwh},
           {"electric_range_km", &in.ElectricRangeKm}})
    if (auto r = readNumber(sig, path, *target); !r) return std::unexpected(r.error());
  return in;
}

// ok is only ever lowered here, never raised. A caller sets it to true once, reads several signals
// with the same flag and checks it at the end.
std::string trimmedText(const Result<web::Signals>& sig, std::string_view path, bool& ok) {
  if (!sig) {
    ok = false;
    return "";
  }
  auto v = sig->get<std::string>(path);
  if (!v) {
    ok = false;
    return "";
  }
  return std::string(tgdata::trimSpace(*v));
}

// Empty only when make and model are both blank; one of them is enough for a non-empty result.
// resolveLookup uses it for that test.
std::string bodyPrefix(std::string_view make, std::string_view model) {
  std::string s = std::string(make) + " " + std::string(model);
  return std::string(tgdata::trimSpace(s));
}

// The make list of a suggest query: two code points at least.
void suggestMake(http::Request& req, http::ResponseWriter& w, std::string_view signal, bool carForm) {
  auto sig = web::ReadSignals(req);
  web::SSE sse(w);
  bool ok = true;
  std::string make = trimmedText(sig, signal, ok);
  std::vector<tgdata::MakeSuggestion> makes;
  auto tg = tgdata::Reader();
  // Counted in code points, not bytes: "Ä" takes two bytes in UTF-8 but is one letter and starts
  // no search. Without a search the fragment is still rendered, from an empty list, and sent.
  if (ok && tgdata::codePoints(make) >= 2 && tg.Available()) makes = tg.SearchMakes(make, kSuggestLimit);
  auto loc = i18n::FromCtx(req);
  auto html = web::render([&](web::Html& h) {
    carForm ? refdata::CarFormMakeSuggest(h, loc, makes) : refdata::WizardMakeSuggest(h, loc, makes);
  });
  logPatch(sse.patch_elements(html),
           carForm ? "§104: car form make suggest patch failed" : "§104: wizard make suggest patch failed");
}

void suggestModel(http::Request& req, http::ResponseWriter& w, std::string_view makeSignal,
                  std::string_view modelSignal, bool carForm) {
  auto sig = web::ReadSignals(req);
  web::SSE sse(w);
  bool ok = true;
  std::string make = trimmedText(sig, makeSignal, ok);
  std::string model = trimmedText(sig, modelSignal, ok);
  std::vector<tgdata::VariantSuggestion> variants;
  auto tg = tgdata::Reader();
  // The make is required, but the model may be empty, so variants can be offered before a letter
  // of the model is typed.
  if (ok && !make.empty() && tg.Available()) variants = tg.SearchVariants(make, model, kSuggestLimit);
  auto loc = i18n::FromCtx(req);
  auto html = web::render([&](web::Html& h) {
    carForm ? refdata::CarFormModelSuggest(h, loc, variants) : refdata::WizardModelSuggest(h, loc, variants);
  });
  logPatch(sse.patch_elements(html),
           carForm ? "§104: car form model suggest patch failed" : "§104: wizard model suggest patch failed");
}

// Sends two patches in a fixed order: first the changed form signals, then the real-world
// consumption offer that belongs to them. If the first fails, the second is not tried.
void ApplyCarFormModel(http::Request& req, http::ResponseWriter& w) {
  auto in = readApplyInput(req);
  web::SSE sse(w);
  if (!in) return;
  auto patch = carFormApplyPatch(*in);
  if (!patch) return;
  if (auto r = sse.patch_signals(signalPatchJSON(*patch)); !r) {
    if (!live::isClientGone(r.error())) log::Error("§104: car form apply-model patch failed", {{"error", r.error()}});
    return;
  }
  // The offer has to fit the form as it stands after the first patch, so a patched value wins over
  // the one sent. With 7.0 sent and 6.2 in the patch the offer is worked out from 6.2; without a
  // patch entry it stays at 7.0.
  std::string drivetrain = in->Drivetrain;
  if (auto it = patch->find("drivetrain"); it != patch->end() && !it->second.str.empty()) drivetrain = it->second.str;
  double official = in->FuelConsumption;
  if (auto it = patch->find("fuel_consumption_l100km"); it != patch->end() && it->second.number > 0)
    official = it->second.number;
  // Without an offer a default one is rendered and sent all the same, so the page gets a fragment
  // for the new variant in either case.
  auto offer = refdata::carFormRealWorldFor(in->TypeApproval, drivetrain, official).value_or(refdata::RealWorldOffer{});
  auto loc = i18n::FromCtx(req);
  auto html = web::render([&](web::Html& h) { refdata::CarFormRealWorldOffer(h, loc, offer); });
  logPatch(sse.patch_elements(html), "§113: car form real-world offer patch failed");
}

// Only the code is read. Unlike the car form, the estimator's current values are not compared, so
// the patch replaces whatever those signals held.
void ApplyWizardModel(http::Request& req, http::ResponseWriter& w) {
  auto sig = web::ReadSignals(req);
  web::SSE sse(w);
  bool ok = true;
  std::string code = trimmedText(sig, "wiz_tg_code", ok);
  if (!ok) return;
  auto patch = wizardApplyPatch(code);
  if (!patch) return;
  logPatch(sse.patch_signals(signalPatchJSON(*patch)), "§104: wizard apply-model patch failed");
}

// Message and busy flag travel in one patch, so each refusal of a lookup also ends the busy state
// of the field.
void patchLookupMsg(web::SSE& sse, const http::Request& req, std::string_view key) {
  nlohmann::json j = {{"_lookup_msg", i18n::FromCtx(req).T(key)}, {"_lookupBusy", false}};
  logPatch(sse.patch_signals(j.dump()), "§104: lookup message patch failed");
}

void LookupCar(const RefDataDeps& deps, http::Request& req, http::ResponseWriter& w) {
  auto sig = web::ReadSignals(req);
  web::SSE sse(w);
  bool ok = true;
  std::string typed = sig ? trimmedText(sig, "lookup_id", ok) : (ok = false, std::string());
  if (!ok) return patchLookupMsg(sse, req, "lookup.err.invalid");
  auto res = resolveLookup(typed);
  if (res.outcome != LookupOutcome::Found) return patchLookupMsg(sse, req, lookupMessageKey(res.outcome));
  std::string owner = ledger::actingProfile(deps.cmds.profileOf, req);
  if (!deps.cmds.writer) return patchLookupMsg(sse, req, "lookup.err.create");
  auto created = insertCarRow(*deps.cmds.writer, owner, res.req, deps.services);
  if (!created) {
    log::Error("§104: lookup car create failed", {{"error", created.error()}});
    return patchLookupMsg(sse, req, "lookup.err.create");
  }
  const std::string& carID = created->first;
  // Announced before the reload below: the row is already written, and other views should learn of
  // it even if the form cannot be opened here.
  deps.cmds.publish("car.created", carID);
  auto reset = [&] {
    logPatch(sse.patch_signals(R"({"_lookupBusy":false,"lookup_id":"","_lookup_msg":""})"),
             "§104: lookup reset patch failed");
  };
  auto car = ledger::NewQueries(*deps.cmds.writer).GetCar(carID);
  if (!car) {
    log::Error("§104: lookup car reload failed", {{"error", car.error()}, {"carID", carID}});
    // The car exists and is announced: the field is freed all the same.
    return reset();
  }
  ScanContext scan{.Filled = res.filled};
  auto loc = i18n::FromCtx(req);
  // The input holds plain pointers to car and scan, so both must stay alive until the render below
  // is done.
  CarFormInput in{.scanMode = true, .car = &*car, .scan = &scan, .tab = "", .referenceData = tgdata::Reader().Available()};
  auto html = web::render([&](web::Html& h) { CarFormModal(h, loc, in, deps.slots); });
  // The old modal goes first, otherwise the prepend could leave two elements with the same id in
  // the page. If the removal fails, nothing is prepended. The reset afterwards runs in both cases.
  auto removed = sse.remove_elements("#car-form-modal");
  if (removed) removed = sse.patch_elements(html, {.selector = "body", .mode = web::Mode::Prepend});
  logPatch(removed, "§104: lookup modal patch failed");
  reset();
}

// Halves round away from zero: 6.25 becomes 62.5, then 63, then 6.3.
double round1(double x) { return std::round(x * 10) / 10; }

}  // namespace

std::string signalPatchJSON(const SignalPatch& p) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : p) {
    if (v.text)
      j[k] = v.str;
    else if (v.number == std::floor(v.number) && std::abs(v.number) < 1e15)
      j[k] = int64_t(v.number);
    else
      j[k] = v.number;
  }
  return j.dump();
}

std::optional<SignalPatch> carFormApplyPatch(const CarFormApplyInput& in) {
  auto code = tgdata::trimSpace(in.TypeApproval);
  auto tg = tgdata::Reader();
  if (code.empty() || !tg.Available()) return std::nullopt;
  auto approval = tg.Lookup(code);
  if (!approval) return std::nullopt;
  // The form's values go into the request, enrichCarRequest works on it, and the patch is the
  // difference between the request afterwards and the input. The model year is not copied into the
  // request and is handled on its own below.
  ledger::CreateCarRequest r;
  r.TypeApproval = approval->TGCode;
  r.Drivetrain = in.Drivetrain;
  r.DisplacementCcm = in.DisplacementCcm;
  r.PowerKw = in.PowerKw;
  r.KerbWeightKg = in.KerbWeightKg;
  r.GrossWeightKg = in.GrossWeightKg;
  r.TrailerLoadKg = in.TrailerLoadKg;
  r.Seats = in.Seats;
  r.EmissionClass = in.EmissionClass;
  r.FuelConsumptionL100km = in.FuelConsumption;
  r.ConsumptionKwh100km = in.ConsumptionKwh;
  r.ElectricRangeKm = in.ElectricRangeKm;
  // With cf_new set, drivetrain and consumption enter the enrichment blank instead of as the
  // form's values. The comparisons below still use the input, so a "benzin" that comes back as
  // "diesel" is patched, and one that comes back empty leaves the form at "benzin".
  if (in.CfNew) {
    r.Drivetrain.clear();
    r.FuelConsumptionL100km = 0;
    r.ConsumptionKwh100km = 0;
  }
  refdata::enrichCarRequest(r);
  SignalPatch p;
  // Written even when unchanged, so the form ends up with the code as the reference data spells
  // it, and a returned patch is never empty.
  p["type_approval"] = txt(approval->TGCode);
  // An entered year is kept; the approval's first year only replaces a zero.
  if (in.ModelYear == 0 && approval->FirstYear > 0) p["model_year"] = num(double(approval->FirstYear));
  if (!r.Drivetrain.empty() && r.Drivetrain != in.Drivetrain) p["drivetrain"] = txt(r.Drivetrain);
  auto real = [&](const char* name, double got, double had) {
    // Zero counts as unknown and never clears a field. With 1395 found, a form holding 0 gets an
    // entry and a form already holding 1395 gets none.
    if (got > 0 && got != had) p[name] = num(got);
  };
  real("fuel_consumption_l100km", r.FuelConsumptionL100km, in.FuelConsumption);
  real("consumption_kwh100km", r.ConsumptionKwh100km, in.ConsumptionKwh);
  real("electric_range_km", r.ElectricRangeKm, in.ElectricRangeKm);
  real("power_kw", r.PowerKw, in.PowerKw);
  real("displacement_ccm", double(r.DisplacementCcm), double(in.DisplacementCcm));
  real("kerb_weight_kg", double(r.KerbWeightKg), double(in.KerbWeightKg));
  real("gross_weight_kg", double(r.GrossWeightKg), double(in.GrossWeightKg));
  real("trailer_load_kg", double(r.TrailerLoadKg), double(in.TrailerLoadKg));
  real("seats", double(r.Seats), double(in.Seats));
  real("emission_class", double(r.EmissionClass), double(in.EmissionClass));
  // A price is suggested only along with a changed drivetrain, so a price entered for the current
  // one survives. Drivetrains outside the fuel list, such as "phev" and "elektro", get the
  // electricity price.
  if (auto it = p.find("drivetrain"); it != p.end()) {
    const auto& d = it->second.str;
    if (d == "benzin" || d == "diesel" || d == "hybrid" || d == "gas" || d == "wasserstoff")
      p["fuel_price_per_l"] = num(1.95);
    else
      p["price_per_kwh"] = num(0.3);
  }
  return p;
}

std::optional<SignalPatch> wizardApplyPatch(std::string_view code) {
  auto tg = tgdata::Reader();
  if (code.empty() || !tg.Available()) return std::nullopt;
  auto approval = tg.Lookup(code);
  if (!approval) return std::nullopt;
  ledger::CreateCarRequest r;
  r.TypeApproval = approval->TGCode;
  refdata::enrichCarRequest(r);
  SignalPatch p;
  p["wiz_tg_code"] = txt(approval->TGCode);
  if (approval->FirstYear > 0) p["wiz_year"] = num(double(approval->FirstYear));
  const auto& d = r.Drivetrain;
  // The estimator has its own set of fuel names, so "phev" goes out as "hybrid" and "gas" as
  // "lpg". A drivetrain with no match here leaves the signal unset and the page keeps its choice.
  if (d == "benzin" || d == "diesel" || d == "hybrid" || d == "elektro")
    p["wiz_fuel_type"] = txt(d);
  else if (d == "phev")
    p["wiz_fuel_type"] = txt("hybrid");
  else if (d == "gas")
    p["wiz_fuel_type"] = txt("lpg");
  // One signal, wiz_fuel_l100km, carries either kWh or litres per 100 km, depending on the
  // drivetrain. If the litres are missing they are derived from the WLTP CO2 figure; if that gives
  // nothing either, the signal is left out.
  double consumption = 0;
  if (d == "elektro") {
    p["wiz_fuel_price"] = num(0.30);
    consumption = r.ConsumptionKwh100km;
  } else {
    p["wiz_fuel_price"] = num(1.95);
    consumption = r.FuelConsumptionL100km;
    if (consumption == 0) consumption = model::litresPer100FromCO2(d, double(approval->CO2WLTP));
  }
  if (consumption > 0) p["wiz_fuel_l100km"] = num(round1(consumption));
  return p;
}

LookupResolution resolveLookup(std::string_view typed) {
  // Starts as NotFound, so each bare "return res" below means exactly that. Found is set on the
  // last step, after the request is complete.
  LookupResolution res;
  std::string text = tgdata::toUpper(tgdata::trimSpace(typed));
  // Tested before the reader's availability, so an empty field is reported as empty even while
  // there is no reference data.
  if (text.empty()) {
    res.outcome = LookupOutcome::Empty;
    return res;
  }
  auto tg = tgdata::Reader();
  if (!tg.Available()) {
    res.outcome = LookupOutcome::Unavailable;
    return res;
  }
  std::optional<tgdata::Approval> match;
  bool vin = RE2::FullMatch(text, vinPattern());
  if (vin) {
    auto candidates = tg.CandidatesByVIN(text);
    if (candidates.empty()) return res;
    // Several approvals fit this VIN, and none is picked on the user's behalf.
    if (candidates.size() > 1) {
      res.outcome = LookupOutcome::Multiple;
      return res;
    }
    match = std::move(candidates.front());
  } else {
    // The normalised form serves this test only; the lookup below gets the text as typed, trimmed
    // and in capitals.
    auto norm = tgdata::NormalizeTG(text);
    if (norm.empty() || norm == "X") {
      res.outcome = LookupOutcome::Individual;
      return res;
    }
    match = tg.Lookup(text);
    if (!match) return res;
  }
  if (bodyPrefix(match->Make, match->Model).empty()) return res;
  res.req.TypeApproval = match->TGCode;
  res.req.Make = match->Make;
  res.req.Model = match->Model;
  if (vin) res.req.VIN = text;
  // enrichCarRequest returns the names of the fields it filled. Those set by hand above are added,
  // so that the form can tell what came from the lookup: after a VIN the list ends with make,
  // model, type_approval, vin.
  res.filled = refdata::enrichCarRequest(res.req);
  for (const char* n : {"make", "model", "type_approval"}) res.filled.push_back(n);
  if (vin) res.filled.push_back("vin");
  res.outcome = LookupOutcome::Found;
  return res;
}

std::string_view lookupMessageKey(LookupOutcome o) {
  // There is no default branch, so a compiler with switch warnings can point out a new outcome
  // that lacks a key. The return after the switch covers values outside the enumeration.
  switch (o) {
    case LookupOutcome::Found: return "";
    case LookupOutcome::Empty: return "lookup.err.empty";
    case LookupOutcome::NotFound: return "lookup.err.not_found";
    case LookupOutcome::Multiple: return "lookup.err.multiple";
    case LookupOutcome::Individual: return "lookup.err.individual";
    case LookupOutcome::Unavailable: return "lookup.err.unavailable";
  }
  return "lookup.err.not_found";
}

// Takes a connection, so ConsumePrefill can pass its open transaction and have check and insert
// see the same state.
bool profileHasCars(db::Conn& db, std::string_view profileID) {
  auto v = db.queryValue<int64_t>("SELECT EXISTS(SELECT 1 FROM cars WHERE owner_profile_id = ? LIMIT 1)",
                                  std::string(profileID));
  return v && *v == 1;
}

void ConsumePrefill(const RefDataDeps& deps, http::ResponseWriter& w, const http::Request& req,
                    std::string_view profileID) {
  // Deleting the cookie sets a response header, so this has to run before the response body is
  // started.
  auto value = http::cookie(req, kPrefillCookie);
  if (!value || value->empty()) return;
  // The handoff is used at most once, whatever follows.
  http::setCookie(w, {.name = std::string(kPrefillCookie),
                      .value = "",
                      .path = "/",
                      .maxAge = -1,
                      .secure = http::cameOverTLS(req),
                      .httpOnly = true,
                      .sameSite = http::SameSite::Lax});
  auto approval = tgdata::Reader().Lookup(*value);
  if (!approval || !deps.cmds.writer) return;
  ledger::CreateCarRequest r;
  r.TypeApproval = approval->TGCode;
  r.Make = approval->Make;
  r.Model = approval->Model;
  refdata::enrichCarRequest(r);
  // The check for an existing car and the insert are one write, so two
  // overview requests carrying the same cookie make one car.
  std::string carID;
  // Tells "the profile already has a car" apart from a failed insert, since carID stays empty in
  // both cases. It must be checked before the error branch below.
  bool had = false;
  auto tx = deps.cmds.writer->transact([&](db::Tx& t) -> Result<void> {
    if (profileHasCars(t, profileID)) {
      had = true;
      return {};
    }
    auto created = MOVANTRA_TRY(insertCarRow(t, profileID, r, deps.services));
    carID = created.first;
    return {};
  });
  if (had) return;
  if (!tx || carID.empty()) {
    log::Error("§90: prefill car create failed", {{"error", tx ? Error{} : tx.error()}, {"tg", approval->TGCode}});
    return;
  }
  // Published after the transaction has ended, so a listener that reads the car finds it.
  deps.cmds.publish("car.created", carID);
  log::Info("§90: created prefilled car from finder handoff", {{"car", carID}, {"tg", approval->TGCode}});
}

// Routes that only read use QUERY, which carries a body without changing anything; the look-up
// creates a car and is a POST. Its lambda holds a share of deps and so keeps them alive as long as
// the route.
void AddRefDataHandlers(ledger::Registry& hs, std::shared_ptr<const RefDataDeps> deps) {
  hs.route(ledger::Place::Api, "QUERY", "/cars/suggest-make",
           [](http::Request& req, http::ResponseWriter& w) { suggestMake(req, w, "make", true); });
  hs.route(ledger::Place::Api, "QUERY", "/cars/suggest-model",
           [](http::Request& req, http::ResponseWriter& w) { suggestModel(req, w, "make", "model", true); });
  hs.route(ledger::Place::Api, "QUERY", "/cars/apply-model", ApplyCarFormModel);
  hs.route(ledger::Place::Api, "QUERY", "/tco-wizard/suggest-make",
           [](http::Request& req, http::ResponseWriter& w) { suggestMake(req, w, "wiz_make", false); });
  hs.route(ledger::Place::Api, "QUERY", "/tco-wizard/suggest-model",
           [](http::Request& req, http::ResponseWriter& w) { suggestModel(req, w, "wiz_make", "wiz_model", false); });
  hs.route(ledger::Place::Api, "QUERY", "/tco-wizard/apply-model", ApplyWizardModel);
  hs.route(ledger::Place::Api, "POST", "/cars/lookup",
           [deps](http::Request& req, http::ResponseWriter& w) { LookupCar(*deps, req, w); });
}

}  // namespace movantra::features::vehicles
