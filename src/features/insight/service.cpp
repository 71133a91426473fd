/*
 * Serves a car's narrative from a cache keyed by car and locale and refreshes it on background
 * threads. carInsightView compares the stored input hash with a fresh fingerprint; on a mismatch
 * it returns the older or rule-based text at once and starts a regeneration if the model is
 * enabled. That thread reloads the car, asks the model, stores the result and publishes an event.
 * One mutex guards the context, the stop flag and the set of running keys. start must precede the
 * first regeneration, and stop must return before the databases close.
 */
#include "features/insight/service.hpp"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "ai/client.hpp"
#include "ai/gate.hpp"
#include "core/text.hpp"
#include "db/db.hpp"
#include "embed/embed.hpp"
#include "features/insight/store.hpp"
#include "features/ledger/queries.hpp"
#include "features/refdata/lookup.hpp"
#include "log/log.hpp"
#include "settings/settings.hpp"

namespace movantra::features::insight {

namespace {

// Minimum age of a stored row before it is regenerated. Failed model calls store a row too, so
// this is also the pause before the next attempt.
constexpr auto kRegenInterval = std::chrono::minutes(5);
constexpr std::size_t kMaxNarrative = 400;

// Cars without an owner use the settings of the "default" profile.
std::string ownerOf(const model::Car& car) { return car.OwnerProfileID.empty() ? "default" : car.OwnerProfileID; }

web::Provider providerOf(const settings::Store& store) {
  auto p = ai::Resolve(store.GetWithDefault("ocr_provider", ""));
  return web::Provider{p.ID, p.Name, p.CountryKey, p.FADPAdequate, p.NoteKey};
}

// A missing counter is read as 0, so the first call writes 1. A failure is merely logged, because
// the narrative is already stored by then.
void bumpInsightUsage(const settings::Store& store) {
  auto key = settings::InsightUsageKey();
  auto n = store.GetInt(key);
  auto r = store.Set(key, std::to_string((n ? *n : 0) + 1));
  if (!r) log::Debug("insight: usage counter bump failed", {{"err", r.error()}});
}

}  // namespace

// Count and order decide which car gets which text through nudgeFor, so adding or moving an entry
// reassigns cars.
const std::vector<std::string>& insightNudges() {
  static const std::vector<std::string> nudges = {
      "Open with the overall monthly cost or per-km level, then say what drives it (a trailing \"weil/because\" "
      "clause works well).",
      "Open with the dominant driver's share, then reframe with the bottom line.",
      "Open with the underlying reason \u2013 the car's age, how far it is driven, or how it is used \u2013 then land "
      "on the cost consequence.",
      "Open with the reassuring overall picture, then name the single biggest block almost as an aside.",
      "Weave the dominant driver and the monthly (or per-km) perspective into one flowing sentence, then add one "
      "short second sentence.",
  };
  return nudges;
}

// The 32-bit FNV-1a hash: xor first, then multiply, with unsigned overflow wrapping as intended.
// Unlike std::hash its result is the same on every platform and run, which nudgeFor needs.
uint32_t fnv1a32(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// A given car keeps its nudge across regenerations. With five nudges a hash of 17 selects index 2,
// the third.
const std::string& nudgeFor(std::string_view carID) {
  const auto& n = insightNudges();
  return n[fnv1a32(carID) % n.size()];
}

Result<std::string> buildInsightPrompt(std::string_view nudge, const InsightInput& in) {
  auto instruction = embed::Find("ai/insight.txt");
  if (!instruction) return fail("marshal insight input: instruction text missing");
  std::string prompt(trimSpace(*instruction));
  // Without a nudge the heading is left out as well, so the model sees no empty section.
  if (!nudge.empty()) {
    prompt += "\n\nSTRUCTURE FOR THIS NARRATIVE (a nudge for variety, not a template \u2013 obey every rule above): ";
    prompt += nudge;
  }
  prompt += "\n\nDATA (JSON):\n";
  prompt += insightInputJSON(in);
  return prompt;
}

// Accepts a JSON object and returns its trimmed, length-limited narrative. Bad syntax, a wrong
// type and an empty text are all errors, which makes regenInsight use the rule-based text.
Result<std::string> parseNarrative(std::string_view raw) {
  std::string text;
  try {
    auto j = nlohmann::json::parse(raw);
    // Thrown inside the try on purpose: wrong shapes and syntax errors then share the message
    // built in the catch.
    if (!j.is_object()) throw std::runtime_error("cannot unmarshal " + std::string(j.type_name()) + " into an object");
    // A missing or null field leaves the text empty and is reported by the check for emptiness
    // below.
    if (auto it = j.find("narrative"); it != j.end() && !it->is_null()) {
      if (!it->is_string()) throw std::runtime_error("field narrative is not a string");
      text = it->get<std::string>();
    }
  } catch (const std::exception& e) {
    return fail("parse narrative JSON: {} (raw: {})", e.what(), ai::excerpt(raw, 200));
  }
  text = std::string(trimSpace(text));
  if (text.empty()) return fail("model returned an empty narrative");
  auto cut = ai::excerpt(text, kMaxNarrative);
  // Trimmed a second time, since the cut may fall right after a space.
  if (cut.size() < text.size()) text = std::string(trimSpace(cut));
  return text;
}

Result<std::string> generateNarrative(std::string_view apiKey, std::string_view nudge, const InsightInput& in) {
  auto prompt = MOVANTRA_TRY(buildInsightPrompt(nudge, in));
  auto reply = MOVANTRA_TRY(ai::callMistralText(apiKey, ai::kChatModel, prompt));
  return parseNarrative(reply);
}

InsightService::InsightService(InsightDeps deps) : deps_(std::move(deps)) {}

void InsightService::start(const Context& ctx) {
  std::lock_guard lock(mu_);
  ctx_ = ctx;
}

// The flag is set under the lock, so no new thread can register afterwards. The wait releases the
// mutex, which lets running threads remove their keys; a model call in progress is waited for.
void InsightService::stop() {
  std::unique_lock lock(mu_);
  stopped_ = true;
  idle_.wait(lock, [this] { return insightInflight_.empty(); });
}

// Unlike stop it sets no flag, so new work may begin as soon as it returns.
void InsightService::waitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return insightInflight_.empty(); });
}

std::string defaultClassToday(const model::Car& car) { return refdata::currentScaleClass(car.TypeApproval); }

// narrativeHashFor uses this overload and carInsightView the one taking an analysis. Both must
// feed the same values into the fingerprint, or a narrative stored under one hash is not
// recognised under the other.
Result<InsightFingerprint> carFingerprint(db::Conn& db, const model::Car& car, std::string_view locale,
                                          std::string_view classToday) {
  settings::Store store(db, ownerOf(car));
  auto cur = store.Get("default_currency");
  const std::string currency = cur ? *cur : "CHF";
  return buildFingerprint(
      db, [&](std::string_view k, std::string_view d) { return store.GetWithDefault(k, d); }, locale, currency, car,
      classToday);
}

namespace {

// Only its address matters, as a unique key for the kept rows.
const char kFingerprintRowsTag = 0;

// Reuses the rows kept with the analysis when it supports that, so repeated views need not query
// them again.
Result<FingerprintRows> keptFingerprintRows(db::Conn& db, const model::CarAnalysis& a) {
  if (!a.Kept.kept()) return fingerprintRows(db, a.Car.ID);
  // A failed read is not kept: the next view reads again.
  auto kept = a.Kept.get<std::optional<FingerprintRows>>(&kFingerprintRowsTag, [&]() -> std::optional<FingerprintRows> {
    auto rows = fingerprintRows(db, a.Car.ID);
    if (!rows) return std::nullopt;
    return std::move(*rows);
  });
  // When the kept read failed, the rows are read once more, which also gives the caller the actual
  // error.
  if (*kept) return **kept;
  return fingerprintRows(db, a.Car.ID);
}

}  // namespace

Result<InsightFingerprint> carFingerprint(db::Conn& db, const model::CarAnalysis& a, std::string_view locale,
                                          std::string_view classToday) {
  const auto rows = MOVANTRA_TRY(keptFingerprintRows(db, a));
  settings::Store store(db, ownerOf(a.Car));
  auto cur = store.Get("default_currency");
  const std::string currency = cur ? *cur : "CHF";
  return fingerprintOf([&](std::string_view k, std::string_view d) { return store.GetWithDefault(k, d); }, locale,
                       currency, a.Car, classToday, rows);
}

Result<std::string> narrativeHashFor(db::Conn& db, std::string_view carID, std::string_view locale) {
  auto car = MOVANTRA_TRY(ledger::Queries(db).GetCar(carID));
  auto fp = MOVANTRA_TRY(carFingerprint(db, car, locale, defaultClassToday(car)));
  return fp.hash();
}

std::string InsightService::classToday(const model::Car& car) const {
  if (deps_.classToday) return deps_.classToday(car);
  return defaultClassToday(car);
}

// Returns what the page can show immediately and never waits for the model. Empty means that there
// is no car ID, no database or no text at all.
std::optional<cardetail::InsightView> InsightService::carInsightView(const i18n::Localizer& loc,
                                                                     const model::CarAnalysis& a, int64_t fleetSize) {
  const auto& car = a.Car;
  if (car.ID.empty() || !deps_.db) return std::nullopt;
  const std::string profile = ownerOf(car);
  settings::Store store(*deps_.db, profile);
  const std::string locale = loc.locale();
  auto cur = store.Get("default_currency");
  const std::string currency = cur ? *cur : "CHF";
  const std::string today = classToday(car);
  auto now = model::now();
  // Runs only where a text is really needed. It passes no charge sources, because the rule-based
  // sentence does not mention charging.
  auto fallback = [&]() -> std::string {
    return heuristicNarrative(loc, buildInsightInput({}, fleetSize, locale, car.Currency, a, today, now));
  };

  auto fp = carFingerprint(*deps_.db, a, locale, today);
  // Without a hash nothing can be matched or stored, so the text is computed live and not cached.
  if (!fp) {
    log::Warn("insight: fingerprint failed; serving live fallback", {{"car", car.ID}, {"err", fp.error()}});
    auto text = fallback();
    if (text.empty()) return std::nullopt;
    return cardetail::InsightView{.Narrative = text};
  }
  const std::string hash = fp->hash();
  std::optional<CarInsight> row;
  // A failed read is treated like a missing row.
  if (auto r = getCarInsight(*deps_.db, car.ID, locale); r) row = std::move(*r);

  const bool aiOn = ai::aiFeatureOn(store, "ai_insight") && !ai::ocrKey(store).empty();
  // With the model off, any row with the right hash is served. With it on, a heuristic row is not
  // final and falls through to regeneration.
  if (row && row->InputHash == hash && (row->Source == "llm" || !aiOn)) {
    cardetail::InsightView v{.Narrative = row->Narrative};
    if (aiOn) {
      v.AIOn = true;
      v.Provider = providerOf(store);
    }
    return v;
  }
  // Stored so that the next view finds it under the same hash; the page shows the text even if
  // storing fails.
  if (!aiOn) {
    auto text = fallback();
    if (text.empty()) return std::nullopt;
    (void)upsertCarInsight(*deps_.db, car.ID, locale, now,
                           {.Narrative = text, .Source = "heuristic", .InputHash = hash});
    return cardetail::InsightView{.Narrative = text};
  }
  // An outdated narrative is preferred to a computed one while its replacement is being written.
  std::string text = row && !row->Narrative.empty() ? row->Narrative : fallback();
  if (text.empty()) return std::nullopt;
  cardetail::InsightView v{.Narrative = text, .AIOn = true, .Provider = providerOf(store)};
  // A row written two minutes ago is left alone even if the inputs changed since, which limits
  // model calls during a series of edits.
  if (!row || now - row->GeneratedAt >= kRegenInterval) {
    kickInsightRegen(profile, car.ID, locale, currency, hash);
    v.Updating = true;
  }
  return v;
}

// Returns true only if a thread was started. The key allows one run per car and locale, while two
// locales of a car may run side by side.
bool InsightService::kickInsightRegen(const std::string& profileID, const std::string& carID,
                                      const std::string& locale, const std::string& currency,
                                      const std::string& hash) {
  std::string key = carID + "|" + locale;
  {
    // Checking the stop flag and inserting the key happen under one lock, so stop either prevents
    // the run or waits for it.
    std::lock_guard lock(mu_);
    if (stopped_ || ctx_.cancelled()) return false;
    if (!insightInflight_.insert(key).second) return false;
  }
  // Everything is captured by value because the parameters are references that may end before the
  // thread does. Being detached, the thread is tracked through the key set alone.
  std::thread([this, key, profileID, carID, locale, currency, hash] {
    // An exception leaving a thread function would terminate the program.
    try {
      regenInsight(profileID, carID, locale, currency, hash);
    } catch (const std::exception& e) {
      log::Error("insight regen: failed", {{"car", carID}, {"err", std::string(e.what())}});
    }
    // Removing the key and notifying under the lock are the thread's last use of the service, so a
    // waiter cannot go on before both are done.
    std::lock_guard lock(mu_);
    insightInflight_.erase(key);
    idle_.notify_all();
  }).detach();
  return true;
}

void InsightService::regenInsight(const std::string& profileID, const std::string& carID,
                                  const std::string& locale, const std::string& currency,
                                  const std::string& hash) {
  auto cars = deps_.listCars(profileID);
  if (!cars) {
    log::Warn("insight regen: list cars failed", {{"car", carID}, {"err", cars.error()}});
    return;
  }
  const model::CarAnalysis* a = nullptr;
  int64_t fleetSize = 0;
  // Counts ranked cars only, so the fleet size matches the numbers the rank is drawn from.
  for (const auto& c : *cars) {
    if (c.Car.ID == carID) a = &c;
    if (c.Rank > 0) ++fleetSize;
  }
  // The car may have left the profile's list since the page was shown.
  if (!a) return;
  // A failed read leaves this empty; the charge mix then has no prices and no level, but the
  // narrative is still written.
  std::vector<model::ChargeSource> sources;
  if (deps_.chargeSources)
    if (auto s = deps_.chargeSources(profileID)) sources = std::move(*s);
  settings::Store store(*deps_.db, profileID);
  const std::string key = ai::ocrKey(store);
  auto now = model::now();
  auto in = buildInsightInput(sources, fleetSize, locale, a->Car.Currency, *a, classToday(a->Car), now);
  (void)currency;  // part of the fingerprint the caller hashed
  // Keeps the hash the caller computed. If the car changed in the meantime, the next view sees a
  // different hash and can regenerate.
  CarInsight row{.InputHash = hash};
  auto text = generateNarrative(key, nudgeFor(carID), in);
  // The fallback is stored under the same hash, so the page has a current text while the model is
  // unavailable.
  if (!text) {
    log::Warn("insight regen: model call failed; caching deterministic fallback",
              {{"car", carID}, {"err", text.error()}});
    row.Narrative = heuristicNarrative(i18n::Localizer(locale), in);
    row.Source = "heuristic";
  } else {
    row.Narrative = std::move(*text);
    row.Source = "llm";
    row.Model = std::string(ai::kChatModel);
  }
  if (row.Narrative.empty()) return;
  {
    // Checked again because the model call can take long; after a stop the result is dropped and
    // not written.
    std::lock_guard lock(mu_);
    if (stopped_ || ctx_.cancelled()) return;
  }
  // Takes the time anew, so the interval counts from the write and not from before the model call.
  if (auto r = upsertCarInsight(*deps_.db, carID, locale, model::now(), row); !r) {
    log::Warn("insight regen: upsert failed", {{"car", carID}, {"err", r.error()}});
    return;
  }
  if (row.Source == "llm") bumpInsightUsage(store);
  // Published after the row is stored, so a listener that reloads finds the new text.
  if (deps_.bus) deps_.bus->Publish(model::Event{.Type = "car.insight.updated", .CarID = carID});
}

}  // namespace movantra::features::insight
