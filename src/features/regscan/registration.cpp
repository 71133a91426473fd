/*
 * Turns a vehicle document into a checked registration and then into a car request. The document's
 * text, from OCR or a PDF's text layer, goes to one chat call, and the JSON answer is decoded
 * leniently into a plain struct. That struct then passes through validateRegistration, which
 * normalises it in place, before the notices, the filled-field names and the request are derived
 * from it; the derivations rely on the canton already being cleaned. Dates stay as text in the
 * struct and go through one shared parser wherever they are needed. Apart from constant tables and
 * the prompt, no state is kept between calls.
 */
#include "features/regscan/registration.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "ai/client.hpp"
#include "features/refdata/autofill.hpp"
#include "features/vehicles/commands.hpp"
#include "features/ledger/lenient_json.hpp"
#include "features/ledger/package.hpp"
#include "log/log.hpp"
#include "pdf/pdf.hpp"
#include "tgdata/codes.hpp"
#include "tgdata/text.hpp"

namespace movantra::features::regscan {
namespace {

using ledger::lenient::json;

constexpr int kRegistrationTokens = 1500;

const ai::ChatErrorTexts kRegistrationCallErrors{
    .marshal = "marshal registration extract",
    .create = "create registration extract request",
    .transport = "call registration extract",
    .read = "read registration extract response",
    .decode = "decode registration extract response",
    .errorObject = "mistral registration extract error",
    .noChoices = "mistral registration extract returned no choices",
    .status = "mistral registration extract API error",
    .bodyInStatus = false,
};

std::string upper(std::string_view s) { return tgdata::toUpper(s); }

std::optional<std::string> decodeRegistration(const json& v, VehicleRegistration& r) {
  using namespace ledger::lenient;
  // A returned string is the error text and nullopt means success, which is how
  // parseRegistrationResult reads it. The keys must agree with the JSON skeleton at the end of
  // registrationPrompt: a key renamed on one side only leaves its field at the default without an
  // error, because unknown members are ignored.
  return decodeObject(v, "VehicleRegistration",
                      {{"make", text(r.Make)},
                       {"model", text(r.Model)},
                       {"vin", text(r.VIN)},
                       {"license_plate", text(r.LicensePlate)},
                       {"canton", text(r.Canton)},
                       {"first_registration", text(r.FirstRegistration)},
                       {"mfk_last_date", text(r.MFKLastDate)},
                       {"gross_weight_kg", flex(r.GrossWeightKg)},
                       {"kerb_weight_kg", flex(r.KerbWeightKg)},
                       {"payload_kg", flex(r.PayloadKg)},
                       {"trailer_load_kg", flex(r.TrailerLoadKg)},
                       {"displacement_ccm", flex(r.DisplacementCcm)},
                       {"power_kw", number(r.PowerKw)},
                       {"seats", flex(r.Seats)},
                       {"color", text(r.Color)},
                       {"stammnummer", text(r.Stammnummer)},
                       {"type_approval", text(r.TypeApproval)},
                       {"fuel", text(r.Fuel)},
                       {"emission_code", text(r.EmissionCode)},
                       {"vehicle_genre", text(r.VehicleGenre)},
                       {"body_type", text(r.BodyType)},
                       {"special_use", text(r.SpecialUse)},
                       {"confidence", number(r.Confidence)}});
}

// Digits only, exactly n of them, from the front of s.
bool takeDigits(std::string_view& s, std::size_t min, std::size_t max, int& out) {
  // Takes as many digits as it can, up to max. With max 2, "2019" yields 20 and leaves "19", so
  // the separator check that follows fails and the layout is rejected.
  std::size_t n = 0;
  while (n < s.size() && n < max && s[n] >= '0' && s[n] <= '9') ++n;
  // On failure both s and out are left as they were; the text is shortened only once enough digits
  // are found.
  if (n < min) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) out = out * 10 + (s[i] - '0');
  s.remove_prefix(n);
  return true;
}

bool takeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// One layout: the parts in their order, each as (min digits, max digits).
enum class Part { Year, Month, Day };
// The year has no minimum here because matchLayout demands four digits for it in each layout.
struct Layout {
  std::array<Part, 3> order;
  char sep;
  std::size_t dayMin, monthMin;  // 1 or 2 digits
};

// Whether the text has the layout's shape; the date when it also names a
// real day.
struct LayoutMatch {
  bool shaped = false;
  std::optional<std::chrono::year_month_day> date;
};

// Consumes the text from the front, part by part, with a separator before the second and third
// part. "5.3.2019" against day.month.year with minimum 1 gives d=5, m=3, y=2019; with minimum 2 it
// fails on the very first part, since only one digit stands before the dot.
LayoutMatch matchLayout(std::string_view s, const Layout& l) {
  int y = 0, m = 0, d = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0 && !takeChar(s, l.sep)) return {};
    bool got = false;
    switch (l.order[i]) {
      case Part::Year: got = takeDigits(s, 4, 4, y); break;
      case Part::Month: got = takeDigits(s, l.monthMin, 2, m); break;
      case Part::Day: got = takeDigits(s, l.dayMin, 2, d); break;
    }
    if (!got) return {};
  }
  // Anything left over rejects the text, so "12.03.2019 ZH" is no date.
  if (!s.empty()) return {};
  if (m < 1 || m > 12 || d < 1) return {};
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(m)), std::chrono::day(unsigned(d))};
  // Catches days the month does not have, such as 30.02.2020. As each failing path returns an
  // empty match, shaped is true only together with a date, and parseRegDate relies on that when it
  // dereferences the date.
  if (!ymd.ok()) return {};
  return {true, ymd};
}

// Midnight here is in UTC, the scale system_clock uses, so the result compares directly with a
// time_point.
std::chrono::sys_days midnight(const std::chrono::year_month_day& d) { return std::chrono::sys_days(d); }

int yearOf(std::chrono::system_clock::time_point t) {
  return int(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t)).year());
}

// The start of a text, for the error texts that quote it.
std::string raw200(std::string_view s) { return ai::excerpt(s, 200); }

}  // namespace

// The match is exact: "zh" and "" are not found, so callers upper-case and trim first. The table
// must stay in alphabetical order, because the binary search would miss entries placed out of
// order.
bool isCantonCode(std::string_view code) {
  // The 26 canton abbreviations, AG to ZH.
  static constexpr std::string_view kCantons[] = {"AG", "AI", "AR", "BE", "BL", "BS", "FR", "GE", "GL",
                                                  "GR", "JU", "LU", "NE", "NW", "OW", "SG", "SH", "SO",
                                                  "SZ", "TG", "TI", "UR", "VD", "VS", "ZG", "ZH"};
  return std::binary_search(std::begin(kCantons), std::end(kCantons), code);
}

// The prompt speaks of "the text above", so it has to follow the document text in the message. The
// string is built once and shared by reference.
const std::string& registrationPrompt() {
  static const std::string prompt =
      "The text above is the OCR output of a Swiss vehicle registration document (Fahrzeugausweis / permis de "
      "circulation / licenza di circolazione), in its German, French or Italian form. The layout is a fixed "
      "federal one with numbered fields; the numbers are the same in all three languages, so key on the field "
      "number, not on the caption.\n\n"
      "Extract only these fields. Leave \"\" or 0 when a field is absent or illegible; never guess.\n"
      "- make, model: field 21 (make and type). Split it into the manufacturer (which may be several words) and "
      "the rest (model and type designation).\n"
      "- vin: field 23 (chassis number), 17 characters.\n"
      "- license_plate: field 15 (plate). Its first two letters are the canton, which also set canton.\n"
      "- mfk_last_date: field 39 (inspections), the date of the last inspection. It may carry a two-letter "
      "canton, which is preferred for canton when the plate is absent.\n"
      "- first_registration: field 36 (first putting into circulation).\n"
      "- gross_weight_kg: field 33.\n"
      "- kerb_weight_kg: field 30.\n"
      "- payload_kg: field 32.\n"
      "- trailer_load_kg: field 31.\n"
      "- displacement_ccm: field 37 (cm3).\n"
      "- power_kw: field 76 (kW, may have decimals).\n"
      "- seats: field 27 (total).\n"
      "- color: field 26.\n"
      "- stammnummer: field 18.\n"
      "- type_approval: field 24.\n"
      "- fuel: field 51, when present.\n"
      "- emission_code: field 72, raw.\n"
      "- vehicle_genre: field 19.\n"
      "- body_type: field 25.\n"
      "- special_use: the special-use entry (code 180), raw.\n\n"
      "Privacy: never extract the holder block (name, address, date of birth, insurer). Those fields do not "
      "exist in the output.\n\n"
      "Normalise dates from DD.MM.YYYY to YYYY-MM-DD. Remove Swiss apostrophe thousands separators (2'800 is "
      "2800). Give confidence as your overall reading confidence from 0.0 to 1.0.\n\n"
      "Answer with JSON only: an object with the single key \"registration\" holding all the keys above plus "
      "\"confidence\", with \"\" and 0 as empty values:\n"
      "{\"registration\": {\"make\": \"\", \"model\": \"\", \"vin\": \"\", \"license_plate\": \"\", "
      "\"canton\": \"\", \"first_registration\": \"\", \"mfk_last_date\": \"\", \"gross_weight_kg\": 0, "
      "\"kerb_weight_kg\": 0, \"payload_kg\": 0, \"trailer_load_kg\": 0, \"displacement_ccm\": 0, "
      "\"power_kw\": 0, \"seats\": 0, \"color\": \"\", \"stammnummer\": \"\", \"type_approval\": \"\", "
      "\"fuel\": \"\", \"emission_code\": \"\", \"vehicle_genre\": \"\", \"body_type\": \"\", "
      "\"special_use\": \"\", \"confidence\": 0}}";
  return prompt;
}

// Tries two readings of the same JSON: first as a wrapper with a "registration" member, then as
// the bare object. The wrapped reading wins only if it decodes and has a usable field; otherwise
// the bare reading decides which error the caller sees.
Result<VehicleRegistration> parseRegistrationResult(std::string_view answer) {
  const std::string text = ai::stripJSONFences(answer);
  std::string syntax;
  auto doc = ledger::lenient::parse(text, syntax);
  if (doc) {
    std::optional<VehicleRegistration> inner;
    auto wrapErr = ledger::lenient::decodeObject(*doc, "registrationResult",
                                                 {{"registration", [&](const json& v, std::string_view) {
                                                     // Runs only when the "registration" key is present,
                                                     // so an empty inner afterwards tells a missing
                                                     // wrapper from one with blank fields. Its error is
                                                     // passed up and ends in wrapErr.
                                                     inner.emplace();
                                                     return decodeRegistration(v, *inner);
                                                   }}});
    if (!wrapErr && inner && registrationHasFields(&*inner)) return *inner;
  }
  // A wrapper whose fields are all blank also lands here. Read as a bare object it has no known
  // keys, so it ends in the "no usable fields" error below. If the text was not JSON at all, the
  // parser's syntax message is reported instead.
  VehicleRegistration bare;
  std::optional<std::string> bareErr = doc ? decodeRegistration(*doc, bare) : std::optional<std::string>(syntax);
  // The excerpt of the answer follows " (raw: ", the very marker at which redactedReason cuts.
  // Changing this wording on one side would let document contents through to pages and logs.
  if (bareErr) return fail("parse registration JSON: {} (raw: {})", *bareErr, raw200(text));
  if (!registrationHasFields(&bare))
    return fail("registration extraction returned no usable fields (raw: {})", raw200(text));
  return bare;
}

// Accepts null and answers false. One of make, VIN or plate is enough; an answer with only a
// colour and weights counts as not read.
bool registrationHasFields(const VehicleRegistration* r) {
  if (!r) return false;
  return !tgdata::trimSpace(r->Make).empty() || !tgdata::trimSpace(r->VIN).empty() ||
         !tgdata::trimSpace(r->LicensePlate).empty();
}

// The document text comes first, then a divider, then the prompt. Transport and API errors return
// early through the macro; only an actual answer reaches the parser.
Result<VehicleRegistration> callRegistrationExtract(std::string_view key, std::string_view text) {
  std::string content = std::string(text) + "\n\n---\n\n" + registrationPrompt();
  auto answer = MOVANTRA_TRY(ai::chatCompletion(kRegistrationCallErrors, key, ai::kChatModel, content,
                                                kRegistrationTokens, ai::CurrentTimeouts().Extract));
  return parseRegistrationResult(answer);
}

Result<VehicleRegistration> callRegistrationWithDoc(std::string_view key, std::string_view docType,
                                                    std::string_view imageURL, std::string_view documentURL) {
  // The prefix tells an OCR failure from an extraction failure, which is passed on without one.
  auto text = ai::callMistralOCR(key, docType, imageURL, documentURL);
  if (!text) return wrapErr(text.error(), "OCR step");
  return callRegistrationExtract(key, *text);
}

Result<VehicleRegistration> callRegistrationPDF(std::string_view key, std::string_view pdfBytes,
                                                std::string_view docType, std::string_view imageURL,
                                                std::string_view documentURL) {
  // A usable text layer spares the OCR call. If the extraction from it fails, including an answer
  // without usable fields, the error is logged in redacted form and the OCR path runs after all,
  // so one PDF can cost two chat calls. A missing or unusable layer goes straight to OCR.
  if (auto layer = pdf::extractPDFText(pdfBytes); layer && layer->usable) {
    if (auto reg = callRegistrationExtract(key, layer->text)) return reg;
    else
      log::Warn("ocr: registration text-layer extraction failed, falling back to OCR",
                {{"error", redactedReason(reg.error().message)}});
  }
  return callRegistrationWithDoc(key, docType, imageURL, documentURL);
}

// Surrounding blanks are ignored, and empty text is simply no date. The layouts are tried in order
// and the first match decides; the one-digit layout also covers mixed forms such as "5.12.2019".
std::optional<std::chrono::year_month_day> parseRegDate(std::string_view text) {
  std::string_view s = tgdata::trimSpace(text);
  if (s.empty()) return std::nullopt;
  static const Layout layouts[] = {
      {{Part::Year, Part::Month, Part::Day}, '-', 2, 2},
      {{Part::Day, Part::Month, Part::Year}, '.', 2, 2},
      {{Part::Day, Part::Month, Part::Year}, '.', 1, 1},
  };
  for (const auto& l : layouts) {
    auto m = matchLayout(s, l);
    if (!m.shaped) continue;
    // Four digits can still spell a small year: "0019-03-12" has the right shape but means year
    // 19, so it is rejected here rather than tried against other layouts.
    if (int(m.date->year()) < 1000) return std::nullopt;
    return m.date;
  }
  return std::nullopt;
}

// Brings the accepted layouts to one form, so "5.3.2019" becomes "2019-03-05". Text that does not
// parse becomes "", which cannot be told from a field that was empty to begin with.
std::string normalizeRegDate(std::string_view text) {
  auto d = parseRegDate(text);
  if (!d) return "";
  return fmt::format("{:04d}-{:02d}-{:02d}", int(d->year()), unsigned(d->month()), unsigned(d->day()));
}

int regYear(std::string_view text) {
  auto d = parseRegDate(text);
  return d ? int(d->year()) : 0;
}

// Compares calendar years only, not the exact day: with a current year of 2025, any date in 1995
// qualifies (2025 - 1995 = 30) and 1996 does not. The y > 0 test is needed because an unreadable
// date gives year 0, which would otherwise look very old.
bool isVeteranCandidate(std::string_view firstRegistration, int currentYear) {
  int y = regYear(firstRegistration);
  return y > 0 && currentYear - y >= 30;
}

// Lower-cases ASCII letters by hand, which leaves the bytes of accented letters untouched; the
// capital É is then replaced as a two-byte UTF-8 sequence. Both forms have two bytes, so the text
// keeps its length.
bool hasVeteranMarker(std::string_view specialUse) {
  std::string s(tgdata::trimSpace(specialUse));
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // "VÉTÉRAN" in capitals: its accented capitals lower-case too.
  for (auto p = s.find("\xc3\x89"); p != std::string::npos; p = s.find("\xc3\x89", p)) s.replace(p, 2, "\xc3\xa9");
  if (s.empty()) return false;
  // Each marker is searched anywhere in the entry. The spellings with and without accent or
  // apostrophe are listed separately because the search compares bytes.
  for (std::string_view m : {"veteran", "v\xc3\xa9t\xc3\xa9ran", "veicolo d'epoca", "veicolo depoca", "180"})
    if (s.find(m) != std::string::npos) return true;
  return false;
}

// Changes only the VIN, the canton and the warnings; other doubtful values stay as read and merely
// get a notice. The warnings are emptied first so that a second run does not add to those of the
// first.
void validateRegistration(VehicleRegistration& r, std::chrono::system_clock::time_point now) {
  r.Warnings.clear();
  auto notice = [&](std::string field, std::string key, std::map<std::string, std::string> data = {}) {
    r.Warnings.push_back({std::move(field), std::move(key), std::move(data)});
  };

  // Upper-casing comes before the check, so a VIN read in small letters is judged in its normal
  // form. One that fails is kept for the user to correct, with the value quoted in the notice.
  r.VIN = upper(std::string(tgdata::trimSpace(r.VIN)));
  if (!r.VIN.empty() && !ledger::ValidVIN(r.VIN)) notice("vin", "car_form.scan.notice.vin_invalid", {{"VIN", r.VIN}});

  r.Canton = upper(std::string(tgdata::trimSpace(r.Canton)));
  std::string plate = std::string(tgdata::trimSpace(r.LicensePlate)), plateCanton;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // Only two leading ASCII letters count as a canton candidate: "zh 123456" gives "ZH", while
  // "123456" gives none. The plate itself is not changed.
  if (plate.size() >= 2 && letter(plate[0]) && letter(plate[1])) plateCanton = upper(plate.substr(0, 2));
  // An unknown canton is cleared before the plate is consulted, so the plate can step in. Canton
  // "XX" with plate "ZH 123" gives a notice and then "ZH".
  if (!r.Canton.empty() && !isCantonCode(r.Canton)) {
    notice("mfk_canton", "car_form.scan.notice.canton_unknown", {{"Canton", r.Canton}});
    r.Canton.clear();
  }
  if (r.Canton.empty() && isCantonCode(plateCanton)) r.Canton = plateCanton;
  // A canton just taken from the plate equals it and raises nothing. If two known cantons differ,
  // the document's own entry is kept and the notice names both.
  if (!r.Canton.empty() && !plateCanton.empty() && isCantonCode(plateCanton) && r.Canton != plateCanton)
    notice("mfk_canton", "car_form.scan.notice.canton_mismatch", {{"Plate", plateCanton}, {"Inspection", r.Canton}});

  // Parsed outside the block because the inspection check below compares against it.
  auto first = parseRegDate(r.FirstRegistration);
  if (!r.FirstRegistration.empty()) {
    // Today's date passes, as its midnight is not later than now.
    if (!first) notice("first_registration", "car_form.scan.notice.first_reg_unparseable");
    else if (midnight(*first) > now) notice("first_registration", "car_form.scan.notice.first_reg_future");
  }
  if (!r.MFKLastDate.empty()) {
    auto mfk = parseRegDate(r.MFKLastDate);
    if (!mfk) {
      notice("mfk_last_date", "car_form.scan.notice.mfk_unparseable");
    } else {
      if (midnight(*mfk) > now) notice("mfk_last_date", "car_form.scan.notice.mfk_future");
      // Compared only when both dates parse; an inspection on the day of first registration raises
      // no notice.
      if (first && midnight(*mfk) < midnight(*first))
        notice("mfk_last_date", "car_form.scan.notice.mfk_before_first_reg");
    }
  }

  // Zero stands for a weight that was not read, so both must be positive before they are compared.
  // Gross 1800 with kerb 2100 gives the notice; gross 0 with kerb 2100 does not.
  if (r.GrossWeightKg >= 1 && r.KerbWeightKg > 0 && r.KerbWeightKg > r.GrossWeightKg)
    notice("kerb_weight_kg", "car_form.scan.notice.weight_inconsistent");
}

// Copies the warnings, so validateRegistration must have run before. An explicit marker takes
// precedence over the age rule, and a vehicle that meets both gets only the first notice.
std::vector<RegistrationNotice> registrationNotices(const VehicleRegistration& r, int currentYear) {
  std::vector<RegistrationNotice> out = r.Warnings;
  if (hasVeteranMarker(r.SpecialUse))
    out.push_back({"", "car_form.scan.notice.veteran_marked", {}});
  else if (isVeteranCandidate(r.FirstRegistration, currentYear))
    out.push_back({"", "car_form.scan.notice.veteran", {}});
  return out;
}

std::vector<RegistrationNotice> registrationNotices(const VehicleRegistration& r) {
  return registrationNotices(r, yearOf(std::chrono::system_clock::now()));
}

// Names form fields, not document fields: one first-registration date can yield both "model_year"
// and "first_registration", and the fuel shows up as "drivetrain". A field added to
// registrationToCarRequest needs its line here too, or the form will not learn that the scan
// filled it.
std::vector<std::string> scanFilledFields(const VehicleRegistration& r) {
  std::vector<std::string> out;
  auto add = [&](bool cond, const char* name) {
    if (cond) out.emplace_back(name);
  };
  auto text = [](std::string_view s) { return !tgdata::trimSpace(s).empty(); };
  add(text(r.Make), "make");
  add(text(r.Model), "model");
  add(text(r.VIN), "vin");
  add(text(r.LicensePlate), "license_plate");
  add(regYear(r.FirstRegistration) > 0, "model_year");
  add(parseRegDate(r.FirstRegistration).has_value(), "first_registration");
  // Tested without trimming, unlike the texts above, because validateRegistration has already
  // trimmed or cleared it.
  add(!r.Canton.empty(), "mfk_canton");
  add(parseRegDate(r.MFKLastDate).has_value(), "mfk_last_date");
  add(r.GrossWeightKg > 0, "gross_weight_kg");
  add(r.KerbWeightKg > 0, "kerb_weight_kg");
  add(r.PayloadKg > 0, "payload_kg");
  add(r.TrailerLoadKg > 0, "trailer_load_kg");
  add(r.DisplacementCcm > 0, "displacement_ccm");
  add(r.PowerKw > 0, "power_kw");
  add(r.Seats > 0, "seats");
  add(text(r.Color), "color");
  add(text(r.Stammnummer), "stammnummer");
  std::string code = tgdata::NormalizeTG(r.TypeApproval);
  // An approval that normalises to nothing or to "X" is not reported as filled.
  add(!code.empty() && code != "X", "type_approval");
  add(!refdata::fuelToDrivetrain(r.Fuel).empty(), "drivetrain");
  add(text(r.VehicleGenre) || text(r.BodyType), "vehicle_group");
  return out;
}

// Texts are trimmed again here, since validation tidies only the VIN and the canton. Dates are
// rewritten to YYYY-MM-DD or "", while the numbers are copied as they are, with 0 meaning not
// read.
ledger::CreateCarRequest registrationToCarRequest(const VehicleRegistration& r) {
  ledger::CreateCarRequest c;
  c.Make = std::string(tgdata::trimSpace(r.Make));
  c.Model = std::string(tgdata::trimSpace(r.Model));
  c.LicensePlate = std::string(tgdata::trimSpace(r.LicensePlate));
  c.Color = std::string(tgdata::trimSpace(r.Color));
  c.Stammnummer = std::string(tgdata::trimSpace(r.Stammnummer));
  c.TypeApproval = std::string(tgdata::trimSpace(r.TypeApproval));
  // Set only when something was read, so a blank VIN leaves the request's default in place. The
  // model year below is handled alike.
  if (std::string vin(tgdata::trimSpace(r.VIN)); !vin.empty()) c.VIN = vin;
  c.FirstRegistration = normalizeRegDate(r.FirstRegistration);
  c.MFKLastDate = normalizeRegDate(r.MFKLastDate);
  if (int y = regYear(r.FirstRegistration); y > 0) c.ModelYear = y;
  c.MFKCanton = r.Canton;
  c.GrossWeightKg = r.GrossWeightKg;
  c.KerbWeightKg = r.KerbWeightKg;
  c.PayloadKg = r.PayloadKg;
  c.TrailerLoadKg = r.TrailerLoadKg;
  c.DisplacementCcm = r.DisplacementCcm;
  c.PowerKw = r.PowerKw;
  c.Seats = r.Seats;
  c.Drivetrain = refdata::fuelToDrivetrain(r.Fuel);
  // A kind and body that give no accepted group fall back to "car".
  c.VehicleGroup = vehicleGroupOf(r.VehicleGenre, r.BodyType).value_or("car");
  return c;
}

// Even a successful match is dropped when its group is not in the accepted list, so callers
// receive one of these five values or nothing.
std::optional<std::string> vehicleGroupOf(std::string_view genre, std::string_view body) {
  auto g = tgdata::GroupOf(genre, body);
  static const std::set<std::string, std::less<>> accepted{"rv", "car", "moto", "truck", "trailer"};
  if (!g.matched || !accepted.contains(g.group)) return std::nullopt;
  return g.group;
}

// Cuts at whichever marker comes first: "parse registration JSON: x (raw: {...})" becomes "parse
// registration JSON: x". Text without a marker is returned whole, so a new error that quotes the
// document must use one of these markers.
std::string redactedReason(std::string_view errorText) {
  std::size_t cut = errorText.size();
  for (std::string_view marker : {" (raw: ", " (body: ", "; last read: "})
    cut = std::min(cut, errorText.find(marker) == std::string_view::npos ? cut : errorText.find(marker));
  return std::string(errorText.substr(0, cut));
}

}  // namespace movantra::features::regscan
