/*
 * Fills gaps in a car request from the scanned certificate of an old type approval.
 * enrichCarFromTypenschein drives it: depending on the versions stored in the cache, the record is
 * merged directly, extracted again from stored OCR text, or built anew from the mirror's PDF. Both
 * extracting paths then run power check, usability test, cache write and merge in that order. One
 * decoder reads the chat answer as well as the cached JSON, so prompt, decoder and encoder must
 * agree on the keys. Failures end in an empty list, not in an error for the caller.
 */
#include "features/refdata/typenschein.hpp"

#include <fmt/format.h>

#include "ai/client.hpp"
#include "core/base64.hpp"
#include "core/gojson.hpp"
#include "db/db.hpp"
#include "features/refdata/autofill.hpp"
#include "features/ledger/car_request.hpp"
#include "features/ledger/lenient_json.hpp"
#include "features/refdata/original_tg.hpp"
#include "log/log.hpp"
#include "metrics/metrics.hpp"
#include "tgdata/tgdata.hpp"
#include "tgpdf/tgpdf.hpp"

namespace movantra::features::refdata {
namespace {

using ledger::lenient::json;

constexpr int kTypenscheinTokens = 2000;

const ai::ChatErrorTexts kTypenscheinCallErrors{
    .marshal = "marshal typenschein extract",
    .create = "create typenschein extract request",
    .transport = "call typenschein extract",
    .read = "read typenschein extract response",
    .decode = "decode typenschein extract response",
    .errorObject = "mistral typenschein extract error",
    .noChoices = "mistral typenschein extract returned no choices",
    .status = "mistral typenschein extract API error",
    .bodyInStatus = false,
    .errorObjectFirst = true,
};

// A null counter turns counting off, so callers pass their pointer through unchecked.
void count(metrics::CounterVec* outcomes, std::string_view result) {
  if (outcomes) outcomes->inc({std::string(result)});
}

// An empty optional means success here and in the other decoders; a string is the error text.
std::optional<std::string> decodeVariant(const json& v, TypenscheinVariant& out) {
  using namespace ledger::lenient;
  return decodeObject(v, "TypenscheinVariant", {{"label", text(out.Label)}, {"note", text(out.Note)}});
}

// The returned setter holds a reference to the vector, so it must not outlive the record it fills;
// decodeTypenschein uses it within a single call.
ledger::lenient::Setter variants(std::vector<TypenscheinVariant>& out) {
  return [&out](const json& v, std::string_view name) -> std::optional<std::string> {
    // encodeTypenschein writes null for a record without variants, so the cached form of such a
    // record takes this branch, and what mismatch returns for null decides whether it decodes.
    if (!v.is_array()) return ledger::lenient::mismatch(v, name, "[]TypenscheinVariant");
    out.clear();
    std::optional<std::string> first;
    for (const auto& e : v) {
      TypenscheinVariant item;
      // A bad element does not stop the loop: it is kept with whatever was decoded, and only the
      // first error is reported.
      if (auto err = decodeVariant(e, item); err && !first) first = std::move(err);
      out.push_back(std::move(item));
    }
    return first;
  };
}

std::optional<std::string> decodeTypenschein(const json& v, Typenschein& t) {
  using namespace ledger::lenient;
  // These keys are the contract with the shape in typenscheinPrompt and with encodeTypenschein. A
  // key renamed in one place only would leave its field unset when an answer or a cached row is
  // read.
  return decodeObject(v, "Typenschein",
                      {{"type_approval", text(t.TypeApproval)},
                       {"make", text(t.Make)},
                       {"model", text(t.Model)},
                       {"body", text(t.Body)},
                       {"seats_total", flex(t.SeatsTotal)},
                       {"seats_front", flex(t.SeatsFront)},
                       {"kerb_weight_kg", flex(t.KerbWeightKg)},
                       {"gross_weight_kg", flex(t.GrossWeightKg)},
                       {"gross_weight_guarantee_kg", flex(t.GrossGuarantee)},
                       {"trailer_load_kg", flex(t.TrailerLoadKg)},
                       {"train_weight_kg", flex(t.TrainWeightKg)},
                       {"displacement_ccm", flex(t.DisplacementCcm)},
                       {"cylinders", flex(t.Cylinders)},
                       {"power_ps", number(t.PowerPS)},
                       {"power_standard", text(t.PowerStandard)},
                       {"power_rpm", flex(t.PowerRPM)},
                       {"steuer_ps", number(t.SteuerPS)},
                       {"fuel", text(t.Fuel)},
                       {"drive", text(t.Drive)},
                       {"gearbox", text(t.Gearbox)},
                       {"approval_date", text(t.ApprovalDate)},
                       {"wheelbase_mm", flex(t.WheelbaseMm)},
                       {"length_mm", flex(t.LengthMm)},
                       {"width_mm", flex(t.WidthMm)},
                       {"top_speed_kmh", flex(t.TopSpeedKmh)},
                       {"variants", variants(t.Variants)},
                       {"confidence", number(t.Confidence)},
                       {"notes", text(t.Notes)}});
}

// The record's fields that are logged with an outcome.
std::string fieldList(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

}  // namespace

std::shared_ptr<metrics::CounterVec> typenscheinOutcomes(metrics::Registry& registry) {
  // The help text is split after its hex escapes because an escape takes in every hex digit that
  // follows: "89" directly behind \xa7 would become part of it.
  return registry.counter("rur_odo_typenschein_ocr_total",
                          "\xc2\xa7"
                          "89 Phase 3 pre-1985 Typenschein enrichment outcomes. result: cache_hit (fully cached), "
                          "reextract (cheap re-run over cached OCR after a prompt bump), filled (fresh OCR added "
                          "\xe2\x89\xa5"
                          "1 field), empty (read nothing usable), error (OCR/extract failed).",
                          {"result"});
}

bool typenscheinUsable(const Typenschein& t) {
  // Each test covers a value that mergeTypenscheinSpec can use. Make, fuel or the fiscal rating
  // alone do not count, so a card on which only steuer_ps 7.5 was read is unusable.
  return t.DisplacementCcm > 0 || t.PowerPS > 0 || t.KerbWeightKg > 0 || t.GrossWeightKg > 0 || t.SeatsTotal > 0 ||
         t.TrailerLoadKg > 0;
}

const std::string& typenscheinPrompt() {
  // Changing the wording or the shape calls for a higher typenscheinExtractVersion; without it,
  // rows already in the cache still count as current and keep their old extraction.
  static const std::string prompt =
      "The text above is the OCR output of a Swiss type certificate (\"Typenschein\") issued before about 1985. "
      "It is NOT the modern numbered registration document. It is a dense typewritten form with German labels: "
      "detailed panels (engine, weights, dimensions) on the left, a summary block on the lower right, footnote "
      "markers and heavy scan noise.\n\n"
      "Sources: prefer the summary block titled \"ANGABEN f\xc3\xbcr den FAHRZEUGAUSWEIS\". Use the detailed "
      "panels only for fields the summary lacks or where the two conflict.\n\n"
      "Horsepower: there are two different figures, never swap them.\n"
      "- The fiscal rating (\"Steuer-PS\", a bare \"PS\" in the summary block) goes to steuer_ps.\n"
      "- The engine output (\"Leist.-PS\", \"Leistung\", \"Brems-PS\", often followed by a standard such as DIN "
      "or SAE and an engine speed in U/min) goes to power_ps, the standard to power_standard, the speed to "
      "power_rpm.\n"
      "- When the label is unreadable, magnitude decides: a fiscal rating is small and has a decimal comma, "
      "almost always under 35; an engine output is a whole number, usually 30 to 400. A lone whole number above "
      "35 is the output; a number below 35 with a decimal comma is the fiscal rating.\n\n"
      "The card describes a vehicle TYPE, not a single vehicle: there is no owner, plate, VIN or first "
      "registration. The chassis strings on it are a number pattern and a test car; never return them as a VIN. "
      "Return no person, address, importer or holder data.\n\n"
      "Several sub-types on one card: put the primary variant in the top-level fields and every further variant "
      "in variants, each with a label and a note saying what distinguishes it.\n\n"
      "Notation of the era: decimal comma (7,5 is 7.5), fuel letters B (petrol), D (diesel), G (gas), "
      "apostrophes as thousands separators (1'250 is 1250).\n\n"
      "Weights: three figures that must never be merged.\n"
      "- kerb_weight_kg: the kerb weight (\"Leergewicht\").\n"
      "- gross_weight_kg: the total of the detailed weight panel (the Total column when axle figures are "
      "given).\n"
      "- gross_weight_guarantee_kg: a factory-guaranteed or summary total that differs from gross_weight_kg; "
      "otherwise 0.\n"
      "- trailer_load_kg only from a row labelled as the trailer load, never from the combination weight (that "
      "goes to train_weight_kg) or from a neighbouring column of a garbled table; 0 when unsure.\n\n"
      "type_approval: the approval number printed on this card, without spaces and without a leading \"CH\", a "
      "trailing letter kept; take it only from the document text and leave it empty when illegible.\n\n"
      "Leave absent or illegible fields empty or 0; never guess. Give an overall confidence from 0.0 to 1.0 and "
      "list unreadable or ambiguous items in notes.\n\n"
      "Answer with JSON only, in exactly this shape (strings empty and numbers 0 by default):\n"
      "{\"typenschein\": {\"type_approval\": \"\", \"make\": \"\", \"model\": \"\", \"body\": \"\", "
      "\"seats_total\": 0, \"seats_front\": 0, \"kerb_weight_kg\": 0, \"gross_weight_kg\": 0, "
      "\"gross_weight_guarantee_kg\": 0, \"trailer_load_kg\": 0, \"train_weight_kg\": 0, "
      "\"displacement_ccm\": 0, \"cylinders\": 0, \"power_ps\": 0, \"power_standard\": \"\", \"power_rpm\": 0, "
      "\"steuer_ps\": 0, \"fuel\": \"\", \"drive\": \"\", \"gearbox\": \"\", \"approval_date\": \"\", "
      "\"wheelbase_mm\": 0, \"length_mm\": 0, \"width_mm\": 0, \"top_speed_kmh\": 0, "
      "\"variants\": [{\"label\": \"\", \"note\": \"\"}], \"confidence\": 0, \"notes\": \"\"}}";
  return prompt;
}

std::string stripCodeFence(std::string_view text) { return ai::stripJSONFences(text); }

Result<Typenschein> parseTypenscheinResult(std::string_view answer) {
  const std::string text = stripCodeFence(answer);
  std::string syntax;
  auto doc = ledger::lenient::parse(text, syntax);
  if (doc) {
    std::optional<Typenschein> inner;
    auto err = ledger::lenient::decodeObject(*doc, "typenscheinResult",
                                             {{"typenschein", [&](const json& v, std::string_view) {
                                                 inner.emplace();
                                                 return decodeTypenschein(v, *inner);
                                               }}});
    // The wrapped reading counts only if it decoded and holds a usable figure. Otherwise the whole
    // document is read once more as a bare record, so {"power_ps": 50} without the wrapper still
    // succeeds.
    if (!err && inner && typenscheinUsable(*inner)) return *inner;
  }
  Typenschein bare;
  std::optional<std::string> err = doc ? decodeTypenschein(*doc, bare) : std::optional<std::string>(syntax);
  if (err) return fail("parse typenschein JSON: {} (raw: {})", *err, ai::excerpt(text, 200));
  return bare;
}

Result<Typenschein> callTypenscheinExtract(std::string_view key, std::string_view ocrText) {
  // The prompt opens by referring to the text above it, so the OCR output has to come first.
  std::string content = std::string(ocrText) + "\n\n---\n\n" + typenscheinPrompt();
  // The certificate's answer is longer than a registration's: the OCR
  // call's limit (90 s) applies.
  auto answer = MOVANTRA_TRY(ai::chatCompletion(kTypenscheinCallErrors, key, ai::kChatModel, content,
                                                kTypenscheinTokens, ai::CurrentTimeouts().OCR));
  return parseTypenscheinResult(answer);
}

void applyPowerCheck(Typenschein& t) {
  // With 7.5 for both, the output is taken for the fiscal rating and cleared; 55 against 7.5
  // stays. A 0 on either side skips the test, as there is nothing to compare. This has to run
  // before typenscheinUsable, or a power about to be cleared could make the record look usable.
  if (t.PowerPS > 0 && t.SteuerPS > 0 && t.PowerPS <= t.SteuerPS) {
    t.PowerPS = 0;
    t.PowerStandard.clear();
    t.PowerRPM = 0;
  }
}

std::vector<std::string> mergeTypenscheinSpec(ledger::CreateCarRequest* req, const Typenschein* t) {
  std::vector<std::string> out;
  if (!req || !t) return out;
  // Only a 0 in the request is filled, and only by a positive value, so figures the request
  // already holds are not overwritten and a negative reading is ignored.
  auto fill = [&](int64_t& field, int64_t value, const char* name) {
    if (field == 0 && value > 0) {
      field = value;
      out.emplace_back(name);
    }
  };
  fill(req->DisplacementCcm, t->DisplacementCcm, "displacement_ccm");
  fill(req->KerbWeightKg, t->KerbWeightKg, "kerb_weight_kg");
  fill(req->GrossWeightKg, t->GrossWeightKg, "gross_weight_kg");
  fill(req->TrailerLoadKg, t->TrailerLoadKg, "trailer_load_kg");
  fill(req->Seats, t->SeatsTotal, "seats");
  // The certificate gives PS while the request wants kW: 100 PS times 0.7355 is 73.55.
  if (req->PowerKw == 0 && t->PowerPS > 0) {
    req->PowerKw = t->PowerKw();
    out.emplace_back("power_kw");
  }
  if (req->Drivetrain.empty() && !t->Fuel.empty()) {
    if (auto d = fuelToDrivetrain(t->Fuel); !d.empty()) {
      req->Drivetrain = d;
      out.emplace_back("drivetrain");
    }
  }
  return out;
}

std::optional<std::string> readMirrorPDF(const tgpdf::Mirror* mirror, std::string_view key) {
  if (!mirror || key.empty()) return std::nullopt;
  auto obj = mirror->Open(key);
  if (!obj || !obj->body) return std::nullopt;
  std::string out;
  char buf[16384];
  // A read of 0 bytes marks the end. An error midway drops the bytes collected so far, so a
  // partial PDF is not passed on to OCR.
  for (;;) {
    auto n = obj->body->read(buf, sizeof buf);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    out.append(buf, *n);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string encodeTypenschein(const Typenschein& t) {
  gojson::Writer w;
  // The keys must equal those in decodeTypenschein, because readTypenscheinCache reads this text
  // back through it. A new field needs an entry in both.
  w.beginObject()
      .key("type_approval").string(t.TypeApproval)
      .key("make").string(t.Make)
      .key("model").string(t.Model)
      .key("body").string(t.Body)
      .key("seats_total").integer(t.SeatsTotal)
      .key("seats_front").integer(t.SeatsFront)
      .key("kerb_weight_kg").integer(t.KerbWeightKg)
      .key("gross_weight_kg").integer(t.GrossWeightKg)
      .key("gross_weight_guarantee_kg").integer(t.GrossGuarantee)
      .key("trailer_load_kg").integer(t.TrailerLoadKg)
      .key("train_weight_kg").integer(t.TrainWeightKg)
      .key("displacement_ccm").integer(t.DisplacementCcm)
      .key("cylinders").integer(t.Cylinders)
      .key("power_ps").number(t.PowerPS)
      .key("power_standard").string(t.PowerStandard)
      .key("power_rpm").integer(t.PowerRPM)
      .key("steuer_ps").number(t.SteuerPS)
      .key("fuel").string(t.Fuel)
      .key("drive").string(t.Drive)
      .key("gearbox").string(t.Gearbox)
      .key("approval_date").string(t.ApprovalDate)
      .key("wheelbase_mm").integer(t.WheelbaseMm)
      .key("length_mm").integer(t.LengthMm)
      .key("width_mm").integer(t.WidthMm)
      .key("top_speed_kmh").integer(t.TopSpeedKmh)
      .key("variants");
  if (t.Variants.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& v : t.Variants) w.beginObject().key("label").string(v.Label).key("note").string(v.Note).endObject();
    w.endArray();
  }
  w.key("confidence").number(t.Confidence).key("notes").string(t.Notes).endObject();
  return w.take();
}

TypenscheinCacheRow readTypenscheinCache(db::Conn& db, std::string_view code) {
  TypenscheinCacheRow row;
  auto rows = db.queryRow(
      "SELECT ocr_markdown, result_json, ok, ocr_version, extract_version FROM tg_typenschein_cache WHERE tg_code = ?",
      code);
  // A code without a row is the normal first visit and stays silent; other query errors are
  // logged. Both return a row with found false, which sends the step on to a fresh read.
  if (!rows) {
    if (!rows.error().is(db::kNoRows))
      log::Warn("§89 Phase 3: typenschein cache read failed", {{"tg_code", code}, {"error", rows.error()}});
    return row;
  }
  std::string resultJSON;
  int64_t ok = 0, ocrVersion = 0, extractVersion = 0;
  if (auto r = rows->scan(row.ocrMarkdown, resultJSON, ok, ocrVersion, extractVersion); !r) {
    log::Warn("§89 Phase 3: typenschein cache read failed", {{"tg_code", code}, {"error", r.error()}});
    // A new row is returned, since the failed scan may already have written to ocrMarkdown.
    return TypenscheinCacheRow{};
  }
  row.found = true;
  row.ok = ok == 1;
  // Each layer is compared by itself: a row with OCR version 1 and extract version 0 has
  // ocrCurrent true and extractCurrent false, which leads to re-extraction from the stored text.
  row.ocrCurrent = ocrVersion == typenscheinOCRVersion;
  row.extractCurrent = extractVersion == typenscheinExtractVersion;
  if (row.ok && !resultJSON.empty()) {
    std::string syntax;
    auto doc = ledger::lenient::parse(resultJSON, syntax);
    Typenschein t;
    std::optional<std::string> err = doc ? decodeTypenschein(*doc, t) : std::optional<std::string>(syntax);
    if (err) {
      log::Warn("§89 Phase 3: typenschein cache decode failed", {{"tg_code", code}, {"error", *err}});
      row.ok = false;
    } else {
      row.record = std::move(t);
    }
  }
  return row;
}

void writeTypenscheinCache(db::Conn& db, std::string_view code, std::string_view ocrText, const Typenschein* record,
                           bool usable, bool extracted) {
  std::string resultJSON;
  int64_t ok = 0;
  // An unusable record is stored as an empty result with ok 0, yet with the current extract
  // version, so the same card is not sent through extraction again until a version changes.
  if (record && usable) {
    resultJSON = encodeTypenschein(*record);
    ok = 1;
  }
  const int64_t extractVersion = extracted ? typenscheinExtractVersion : 0;
  // There is one row per code, and on conflict every other column takes the new value. The caller
  // therefore passes the OCR text again even when only the extraction changed; an empty text would
  // erase the stored one.
  auto r = db.exec(
      "INSERT INTO tg_typenschein_cache (tg_code, ocr_markdown, result_json, ok, ocr_version, extract_version, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT(tg_code) DO UPDATE SET "
      "ocr_markdown = excluded.ocr_markdown, result_json = excluded.result_json, ok = excluded.ok, "
      "ocr_version = excluded.ocr_version, extract_version = excluded.extract_version, "
      "updated_at = CURRENT_TIMESTAMP",
      code, ocrText, resultJSON, ok, int64_t(typenscheinOCRVersion), extractVersion);
  if (!r) log::Warn("§89 Phase 3: typenschein cache write failed", {{"tg_code", code}, {"error", r.error()}});
}

std::vector<std::string> reextractAndMerge(db::Conn& db, ledger::CreateCarRequest& req, std::string_view code,
                                           std::string_view ocrText, std::string_view apiKey,
                                           metrics::CounterVec* outcomes) {
  auto t = callTypenscheinExtract(apiKey, ocrText);
  // On failure the cached row is left as it is, so its outdated extract version makes the next
  // scan try again.
  if (!t) {
    count(outcomes, "error");
    log::Warn("§89 Phase 3: typenschein re-extract failed", {{"tg_code", code}, {"error", t.error()}});
    return {};
  }
  applyPowerCheck(*t);
  const bool usable = typenscheinUsable(*t);
  // Rewriting the row also stamps it with the build's OCR version, which holds because
  // enrichCarFromTypenschein comes here only when ocrCurrent is true.
  writeTypenscheinCache(db, code, ocrText, &*t, usable);
  count(outcomes, "reextract");
  if (!usable) return {};
  auto filled = mergeTypenscheinSpec(&req, &*t);
  log::Info("§89 Phase 3: re-extracted a cached typenschein under the new prompt",
            {{"tg_code", code}, {"fields", fieldList(filled)}, {"confidence", t->Confidence}});
  return filled;
}

std::vector<std::string> enrichCarFromTypenschein(db::Conn& db, ledger::CreateCarRequest* req, std::string_view apiKey,
                                                  metrics::CounterVec* outcomes) {
  if (!req || apiKey.empty() || req->TypeApproval.empty()) return {};
  auto tg = tgdata::Reader();
  if (!tg.Available()) return {};
  auto approval = tg.Lookup(req->TypeApproval);
  if (!approval || approval->SourceEpoch != "bis1985") return {};
  // Only a missing power or kerb weight starts the step. A request with both set returns here even
  // if seats or displacement are 0; with one of them missing, the other empty fields are filled
  // along the way.
  if (req->PowerKw != 0 && req->KerbWeightKg != 0) return {};
  // The code from the lookup, not the text in the request, keys both the cache row and the PDF.
  const std::string code = approval->TGCode;

  auto cached = readTypenscheinCache(db, code);
  // A row with an outdated OCR version is treated like a missing one, and a successful fresh OCR
  // run overwrites it.
  if (cached.found && cached.ocrCurrent) {
    if (cached.extractCurrent) {
      count(outcomes, "cache_hit");
      // Both are tested because ok can be true with an empty result_json, in which case no record
      // was decoded.
      if (cached.ok && cached.record) return mergeTypenscheinSpec(req, &*cached.record);
      return {};
    }
    if (!cached.ocrMarkdown.empty()) return reextractAndMerge(db, *req, code, cached.ocrMarkdown, apiKey, outcomes);
    count(outcomes, "cache_hit");
    return {};
  }

  auto mirror = installedTGPDFMirror();
  // Without a mirror or a readable PDF nothing is counted or cached, so a later scan can still
  // succeed once the file is there.
  if (!mirror) return {};
  auto pdf = readMirrorPDF(mirror.get(), tgpdf::MirrorKeyLang(code, 0));
  if (!pdf) return {};

  // The PDF travels inside the request as a base64 data URI, so the OCR service does not have to
  // reach the mirror.
  auto ocr = ai::callMistralOCR(apiKey, "document_url", "", "data:application/pdf;base64," + base64Encode(*pdf));
  // No row is written when OCR fails, so the next scan starts again from the PDF.
  if (!ocr) {
    count(outcomes, "error");
    log::Warn("§89 Phase 3: typenschein OCR failed", {{"tg_code", code}, {"error", ocr.error()}});
    return {};
  }
  auto t = callTypenscheinExtract(apiKey, *ocr);
  if (!t) {
    count(outcomes, "error");
    log::Warn("§89 Phase 3: typenschein extraction failed", {{"tg_code", code}, {"error", t.error()}});
    // The OCR text is kept; its extraction is retried by the next scan.
    writeTypenscheinCache(db, code, *ocr, nullptr, false, false);
    return {};
  }
  applyPowerCheck(*t);
  const bool usable = typenscheinUsable(*t);
  // Written before the usable test, so an empty card is remembered as well and the next scan ends
  // as a cache hit instead of repeating the OCR.
  writeTypenscheinCache(db, code, *ocr, &*t, usable);
  if (!usable) {
    count(outcomes, "empty");
    log::Info("§89 Phase 3: typenschein OCR yielded no usable fields",
              {{"tg_code", code}, {"confidence", t->Confidence}});
    return {};
  }
  auto filled = mergeTypenscheinSpec(req, &*t);
  count(outcomes, "filled");
  log::Info("§89 Phase 3: typenschein OCR enriched a pre-1985 car",
            {{"tg_code", code}, {"fields", fieldList(filled)}, {"confidence", t->Confidence}});
  return filled;
}

}  // namespace movantra::features::refdata
