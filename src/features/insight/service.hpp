#pragma once
// The cost narrative of the car page's overview: which text a vehicle shows
// (cached, rule-based, or the model's), and its regeneration through the
// language model in the background. No request waits for the model.
//
//   auto svc = std::make_shared<insight::InsightService>(deps);
//   svc->start(appCtx);
//   auto view = svc->carInsightView(loc, analysis, fleetSize);   // none: no box
//   svc->stop();                                                  // before the databases close
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bus/bus.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "features/insight/input.hpp"
#include "features/insight/store.hpp"
#include "features/cardetail/overview.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::insight {

struct InsightDeps {
  std::shared_ptr<db::Pool> db;  // the writer: the cache rows and the settings
  std::shared_ptr<bus::EventBus> bus;
  // The profile's vehicles with analysis, in one read-only transaction.
  std::function<Result<std::vector<model::CarAnalysis>>(std::string_view profileID)> listCars;
  std::function<Result<std::vector<model::ChargeSource>>(std::string_view profileID)> chargeSources;
  // The vehicle's class on today's label scale; empty: none. Unset: from the
  // reference data by its type-approval code.
  std::function<std::string(const model::Car&)> classToday;
};

// The variety nudges; a vehicle's is picked by the FNV-1a hash of its id.
const std::vector<std::string>& insightNudges();
uint32_t fnv1a32(std::string_view s);
const std::string& nudgeFor(std::string_view carID);

// The prompt: the instruction text, the nudge, and the data block.
Result<std::string> buildInsightPrompt(std::string_view nudge, const InsightInput& in);
// The reply's "narrative", trimmed and cut to 400 code points.
Result<std::string> parseNarrative(std::string_view raw);
Result<std::string> generateNarrative(std::string_view apiKey, std::string_view nudge, const InsightInput& in);

// The input fingerprint the page compares a cached narrative with: the
// car's fields, its owner's cost settings and currency ("CHF" when unset),
// and the journal aggregates read on db. The seed run writes its narratives
// under this hash so that the page serves them.
Result<InsightFingerprint> carFingerprint(db::Conn& db, const model::Car& car, std::string_view locale,
                                          std::string_view classToday);
// The same for the car of an analysis, whose rows' figures are read once
// per kept analysis: it reads every row they count, so a write that
// changes them comes with a new analysis.
Result<InsightFingerprint> carFingerprint(db::Conn& db, const model::CarAnalysis& a, std::string_view locale,
                                          std::string_view classToday);
// The class on today's label scale the page uses when no other is set.
std::string defaultClassToday(const model::Car& car);
// The fingerprint hash of the stored car as the page computes it with the
// default class: what a narrative written for it must carry to be served.
Result<std::string> narrativeHashFor(db::Conn& db, std::string_view carID, std::string_view locale);

class InsightService {
 public:
  explicit InsightService(InsightDeps deps);
  ~InsightService() { stop(); }
  InsightService(const InsightService&) = delete;
  InsightService& operator=(const InsightService&) = delete;

  // Regenerations end their work when ctx is cancelled.
  void start(const Context& ctx);
  // No new regeneration starts; waits for the running ones.
  void stop();
  // Waits until no regeneration runs (tests).
  void waitIdle();

  // The narrative box of the vehicle for the reader's locale; none: no box.
  // Settings, currency, key and provider are those of the vehicle's owner,
  // since the cache is per vehicle and locale.
  std::optional<cardetail::InsightView> carInsightView(const i18n::Localizer& loc, const model::CarAnalysis& a,
                                                       int64_t fleetSize);
  // Starts at most one regeneration per vehicle and locale; false when one
  // already runs or the service stopped.
  bool kickInsightRegen(const std::string& profileID, const std::string& carID, const std::string& locale,
                        const std::string& currency, const std::string& hash);

 private:
  void regenInsight(const std::string& profileID, const std::string& carID, const std::string& locale,
                    const std::string& currency, const std::string& hash);
  std::string classToday(const model::Car& car) const;

  InsightDeps deps_;
  Context ctx_ = Context::Background();
  std::mutex mu_;
  std::condition_variable idle_;
  std::set<std::string, std::less<>> insightInflight_;
  bool stopped_ = false;
};

}  // namespace movantra::features::insight
