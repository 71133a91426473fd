#pragma once
// The achievement service: keeps the stored badges of every owner in step
// with what the vehicles and fleets have earned, and shows newly stored
// badges as toasts in the open tabs of their profile. Also the trophy page
// "/auszeichnungen".
//
//   auto svc = std::make_shared<achievements::AchievementService>(deps);
//   svc->startAchievements(appCtx);      // listener and hourly sweeper
//   RegisterAchievements(registry, services, svc);  // its toasts after a batch of "achievement." events
//   svc->stop();                         // before the databases close
//
// A vehicle's badges are stored under its owner ("default" when it has
// none), whoever changed it; a fleet is the vehicles a profile owns.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "features/achievements/achievements.hpp"
#include "bus/bus.hpp"
#include "core/context.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "features/ledger/frame_inputs.hpp"
#include "http/http.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"

namespace movantra::db {
class Pool;
}
namespace movantra::live {
class Stream;
}

namespace movantra::features::achievements {

// A read-only list of analyses, shared with the cache that keeps it.
using CarList = std::shared_ptr<const std::vector<model::CarAnalysis>>;

// The vehicles of cars that ownerID owns: cars itself when it owns them
// all, else a list of copies of its own.
CarList ownedCars(std::string_view ownerID, const CarList& cars);

struct AchievementDeps {
  std::shared_ptr<db::Pool> db;  // the writer: the badge rows
  std::shared_ptr<bus::EventBus> bus;
  // The profile's vehicles with those shared with it, newest created first,
  // in one read-only transaction.
  std::function<Result<CarList>(std::string_view profileID)> listCars;
  // One vehicle, without access check.
  std::function<Result<model::CarAnalysis>(std::string_view carID)> getCar;
  Duration sweepInterval = std::chrono::hours(1);
};

class AchievementService {
 public:
  explicit AchievementService(AchievementDeps deps) : deps_(std::move(deps)) {}
  ~AchievementService() { stop(); }
  AchievementService(const AchievementService&) = delete;
  AchievementService& operator=(const AchievementService&) = delete;

  // Subscribes to the bus and starts the listener and the sweeper (the
  // first sweep runs at once); both end with ctx or stop().
  void startAchievements(const Context& ctx);
  // Ends both tasks and waits for them.
  void stop();
  // Tasks still running.
  int running() const { return running_.load(); }

  void runAchievementListener(const Context& ctx, std::shared_ptr<Channel<model::Event>> ch);
  void runAchievementSweeper(const Context& ctx);
  void recomputeAchievementsForCar(std::string_view carID);
  bool recomputeFleetAchievements(std::string_view ownerID);
  void sweepAchievements();
  Result<std::vector<std::string>> ownerProfileIDs() const;
  // Toasts the newest three unseen badges of the tab's profile (oldest of
  // them first, each on top of the stack) and marks every unseen row read
  // seen; a failed send marks nothing.
  void surfaceAchievements(live::Stream& s);

 private:
  void pruneStaleCar(std::string_view ownerID, const model::CarAnalysis& a);
  void pruneStaleFleet(std::string_view ownerID, const std::vector<model::CarAnalysis>& fleet);
  bool recordEarned(std::string_view ownerID, const std::vector<achievements::Earned>& earned);
  void publish(std::string_view carID);

  AchievementDeps deps_;
  Context ctx_ = Context::Background();
  bool started_ = false;
  std::vector<std::thread> tasks_;
  std::atomic<int> running_{0};
};

// The trophy page, GET "/auszeichnungen": the profile's own vehicles only
// (shared ones count in the frame's car count), no live stream.
struct TrophyPageDeps {
  std::shared_ptr<db::Pool> db;
  std::function<Result<CarList>(std::string_view profileID)> listCars;
  std::function<std::string(const http::Request&)> profileOf;
  ledger::FrameInputs frame;
  std::string version;
  bool demoMode = false;
  std::string signupURL;
};
http::Handler AchievementsHandler(TrophyPageDeps deps);

}  // namespace movantra::features::achievements
