/*
 * Keeps the stored badges in step with the vehicles and shows new ones to the user. A listener
 * re-evaluates one vehicle and its owner's fleet after a relevant event, while a sweeper goes
 * through all owners at intervals; both record what is earned, prune milestones that no longer
 * hold and publish one event if something was added. That event leads an open stream back here to
 * claim the unseen rows and send toasts. The page handler evaluates afresh and takes just the
 * dates from the store.
 */
#include "features/achievements/service.hpp"

#include <algorithm>

#include "features/achievements/store.hpp"
#include "db/db.hpp"
#include "features/achievements/page.hpp"
#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "ui/ui.hpp"

namespace movantra::features::achievements {

namespace {

// An empty owner means the profile "default". The owner query, the toasts and the page apply the
// same rule; if one differed, badges would be stored under a profile that the others don't read.
std::string ownerOf(const model::Car& c) { return c.OwnerProfileID.empty() ? "default" : c.OwnerProfileID; }

// The service's own "achievement.unlocked" is not among these types, so publishing it can't set
// off another recompute. Changes of other types wait for the next sweep.
bool recomputes(std::string_view type) {
  return type == "car.created" || type == "entry.added" || type == "entry.updated";
}

}  // namespace

void AchievementService::startAchievements(const Context& ctx) {
  // started_ stays true after stop(), so a service runs once. Without a bus neither the listener
  // nor the sweeper starts.
  if (started_ || !deps_.bus) return;
  started_ = true;
  ctx_ = Context::WithCancel(ctx);
  // Subscribes before the threads exist, so that the channel is in place when this call returns.
  // The count below is likewise set before a thread can decrement it.
  auto ch = deps_.bus->SubscribeInternal(ctx_);
  running_ = 2;
  tasks_.emplace_back([this, ch] {
    runAchievementListener(ctx_, ch);
    --running_;
  });
  tasks_.emplace_back([this] {
    runAchievementSweeper(ctx_);
    --running_;
  });
}

// Cancelling must come before joining, since the sweeper otherwise keeps waiting for its next
// interval. A sweep already under way is not interrupted: join waits for it to finish. Must not be
// called from one of the two tasks, which can't join itself.
void AchievementService::stop() {
  if (!started_) return;
  ctx_.cancel();
  for (auto& t : tasks_)
    if (t.joinable()) t.join();
  tasks_.clear();
}

void AchievementService::runAchievementListener(const Context& ctx, std::shared_ptr<Channel<model::Event>> ch) {
  while (auto ev = ch->pop()) {
    // Checked after the wait, so an event that arrives together with the cancellation is dropped
    // instead of starting database work during shutdown.
    if (ctx.cancelled()) return;
    if (recomputes(ev->Type)) {
      recomputeAchievementsForCar(ev->CarID);
    } else if (ev->Type == "demo.reset") {
      sweepAchievements();  // the fleet was written anew and the badges cleared
    }
  }
}

void AchievementService::runAchievementSweeper(const Context& ctx) {
  if (ctx.cancelled()) return;
  // The first sweep runs at once and catches up on changes made while the service was not running.
  sweepAchievements();
  while (!ctx.waitFor(deps_.sweepInterval)) sweepAchievements();
}

// Never returns null, so callers may dereference the result. When all vehicles belong to the
// owner, or the list is empty, the shared list itself comes back without a copy; with one foreign
// vehicle among three, a new list of two is built.
CarList ownedCars(std::string_view ownerID, const CarList& cars) {
  if (!cars) return std::make_shared<const std::vector<model::CarAnalysis>>();
  if (std::all_of(cars->begin(), cars->end(), [&](const auto& a) { return ownerOf(a.Car) == ownerID; })) return cars;
  auto out = std::make_shared<std::vector<model::CarAnalysis>>();
  for (const auto& a : *cars)
    if (ownerOf(a.Car) == ownerID) out->push_back(a);
  return out;
}

void AchievementService::publish(std::string_view carID) {
  if (!deps_.bus) return;
  model::Event ev;
  ev.Type = "achievement.unlocked";
  ev.CarID = std::string(carID);
  deps_.bus->Publish(ev);
}

// Returns whether at least one award was new. A failed record is logged and skipped, so it doesn't
// hold back the others.
bool AchievementService::recordEarned(std::string_view ownerID, const std::vector<achievements::Earned>& earned) {
  bool added = false;
  for (const auto& e : earned) {
    auto r = achievements::Record(*deps_.db, ownerID, e.ID, e.SubjectKind, e.SubjectID, e.Context);
    if (!r) {
      log::Warn("achievements: record failed", {{"id", e.ID}, {"owner", std::string(ownerID)}, {"err", r.error()}});
      continue;
    }
    added = added || *r;
  }
  return added;
}

void AchievementService::pruneStaleCar(std::string_view ownerID, const model::CarAnalysis& a) {
  auto r = achievements::pruneMilestones(*deps_.db, ownerID, "car", a.Car.ID, achievements::StaleCarMilestones(a));
  if (!r)
    log::Warn("achievements: prune car failed",
              {{"car", a.Car.ID}, {"owner", std::string(ownerID)}, {"err", r.error()}});
}

void AchievementService::pruneStaleFleet(std::string_view ownerID, const std::vector<model::CarAnalysis>& fleet) {
  // ownerID is passed twice, as the owner and as the subject, because EvaluateFleet names the
  // fleet by its profile. Both must agree or the stored rows would not be found.
  auto r = achievements::pruneMilestones(*deps_.db, ownerID, "fleet", ownerID, achievements::StaleFleetMilestones(fleet));
  if (!r) log::Warn("achievements: prune fleet failed", {{"owner", std::string(ownerID)}, {"err", r.error()}});
}

bool AchievementService::recomputeFleetAchievements(std::string_view ownerID) {
  if (!deps_.listCars) return false;
  auto cars = deps_.listCars(ownerID);
  if (!cars) {
    log::Warn("achievements: fleet load failed", {{"owner", std::string(ownerID)}, {"err", cars.error()}});
    return false;
  }
  // Vehicles shared into the fleet by others must not count: two own vehicles and one shared leave
  // "fleet_count_3" locked.
  const CarList fleet = ownedCars(ownerID, *cars);
  pruneStaleFleet(ownerID, *fleet);
  return recordEarned(ownerID, achievements::EvaluateFleet(ownerID, *fleet));
}

void AchievementService::recomputeAchievementsForCar(std::string_view carID) {
  if (carID.empty() || !deps_.getCar) return;
  auto a = deps_.getCar(carID);
  if (!a || a->Car.ID.empty()) return;
  const std::string owner = ownerOf(a->Car);
  bool added = recordEarned(owner, achievements::EvaluateCar(*a));
  pruneStaleCar(owner, *a);
  // Kept in its own variable: written as added || recompute..., the fleet would be skipped
  // whenever the vehicle had earned something. One event then covers both results.
  bool fleetAdded = recomputeFleetAchievements(owner);
  if (added || fleetAdded) publish(carID);
}

Result<std::vector<std::string>> AchievementService::ownerProfileIDs() const {
  std::vector<std::string> out;
  // NULL and the empty string both become 'default' before DISTINCT applies, so the default
  // profile is swept once, however its vehicles are marked.
  auto rows = MOVANTRA_TRY(
      deps_.db->query("SELECT DISTINCT COALESCE(NULLIF(owner_profile_id, ''), 'default') FROM cars"));
  while (true) {
    auto next = MOVANTRA_TRY(rows.next());
    if (!next) break;
    out.push_back(rows.get<std::string>(0));
  }
  return out;
}

void AchievementService::sweepAchievements() {
  auto owners = ownerProfileIDs();
  if (!owners) {
    log::Warn("achievements: owner enumeration failed", {{"err", owners.error()}});
    return;
  }
  bool added = false;
  for (const auto& owner : *owners) {
    auto cars = deps_.listCars ? deps_.listCars(owner) : Result<CarList>(fail("no read side"));
    if (!cars) {
      log::Warn("achievements: sweep fleet load failed", {{"owner", owner}, {"err", cars.error()}});
      // One owner's failed load leaves the remaining owners to be swept.
      continue;
    }
    const CarList fleet = ownedCars(owner, *cars);
    for (const auto& a : *fleet) {
      // The call stands left of || so that it runs even when added is already true; the other way
      // round, recording would end with the first new award.
      added = recordEarned(owner, achievements::EvaluateCar(a)) || added;
      pruneStaleCar(owner, a);
    }
    added = recordEarned(owner, achievements::EvaluateFleet(owner, *fleet)) || added;
    pruneStaleFleet(owner, *fleet);
  }
  // A single event without a vehicle id covers the whole sweep, however many owners gained badges.
  if (added) publish("");
}

void AchievementService::surfaceAchievements(live::Stream& s) {
  std::string profile = s.tab().profileID.empty() ? "default" : s.tab().profileID;
  auto rows = achievements::UnseenRows(*deps_.db, profile);
  if (!rows || rows->empty()) return;
  // Each row is claimed first: another stream of the profile (a second tab,
  // a stream opened again) that surfaces at the same moment shows only the
  // rows it claimed, so an award has one toast.
  std::vector<achievements::Row> claimed;
  for (const auto& row : *rows) {
    auto r = achievements::ClaimUnseen(*deps_.db, row.ID);
    if (!r) log::Warn("achievements: mark seen failed", {{"id", row.ID}, {"err", r.error()}});
    else if (*r) claimed.push_back(row);
  }
  if (claimed.empty()) return;
  const i18n::Localizer& loc = s.localizer();
  const size_t n = claimed.size();
  // Shows at most the last three. With five claimed rows the loop starts at index 2; the first two
  // stay marked as seen without a toast.
  for (size_t i = n > 3 ? n - 3 : 0; i < n; ++i) {
    const auto& row = claimed[i];
    auto def = achievements::Lookup(row.AchievementID);
    // A row whose badge is no longer in the table has nothing to show and stays claimed, so it
    // doesn't come up again.
    if (!def) continue;
    achievements::Badge b;
    b.ID = def->ID;
    b.Series = def->Series;
    b.Tier = def->Tier;
    b.Threshold = def->Threshold;
    b.Kind = def->Kind;
    b.Icon = def->Icon;
    b.Sensitive = def->Sensitive;
    // An empty id marks a fleet badge and makes the toast link to the trophy page instead of the
    // story.
    std::string carID = row.SubjectKind == "car" ? row.SubjectID : std::string();
    auto html = web::render([&](web::Html& h) { achievements::AchievementToast(h, loc, b, carID); });
    if (auto r = s.toast(html); !r) {
      if (!live::isClientGone(r.error())) log::Warn("achievements: render toast failed", {{"err", r.error()}});
      // Nothing was shown from here on: the rows wait for the next stream.
      for (size_t j = i; j < n; ++j) (void)achievements::MarkUnseen(*deps_.db, claimed[j].ID);
      // If the first toast already fails, the older rows passed over are released as well: with
      // five rows and a failure at index 2, rows 2 to 4 and then 0 and 1. After a successful toast
      // they stay seen.
      if (i == (n > 3 ? n - 3 : 0))
        for (size_t j = 0; j < i; ++j) (void)achievements::MarkUnseen(*deps_.db, claimed[j].ID);
      return;
    }
  }
}

http::Handler AchievementsHandler(TrophyPageDeps deps) {
  return [deps = std::move(deps)](http::Request& req, http::ResponseWriter& w) {
    std::string profile = deps.profileOf ? deps.profileOf(req) : std::string();
    if (profile.empty()) profile = "default";
    auto cars = deps.listCars ? deps.listCars(profile) : Result<CarList>(fail("no read side"));
    // Without the vehicles there is no page, hence the 500. Failed rows below cost only the dates,
    // so the page is still rendered.
    if (!cars) {
      log::Error("achievements page: list cars", {{"error", cars.error()}});
      return http::plainText(w, 500, "Internal server error");
    }
    auto rows = achievements::ProfileRows(*deps.db, profile);
    if (!rows) log::Warn("achievements page: list rows", {{"error", rows.error()}});
    // The shared list is read as it is; only a fleet with vehicles shared
    // into it takes its own vehicles apart.
    const CarList owned = ownedCars(profile, *cars);
    auto view = achievements::BuildTrophy(*owned, rows ? *rows : std::vector<achievements::Row>{}, profile);
    // Counts the full list, shared vehicles included, whereas the badges above rest on the
    // profile's own.
    const auto carCount = static_cast<int64_t>((*cars)->size());
    auto loc = i18n::FromCtx(req);
    ui::LayoutOpts o;
    o.Title = loc.T("achv.trophy.title");
    o.MainBody = true;
    o.Kicker = loc.T("achv.trophy.eyebrow");
    o.Profiles = deps.frame.profiles();
    o.ActiveProfileID = profile;
    o.Version = deps.version;
    o.DemoMode = deps.demoMode;
    o.SignupURL = deps.signupURL;
    o.CarCount = carCount;
    o.GarageURL = deps.frame.garageURL(profile);
    if (auto v = deps.frame.updateAvailable()) o.UpdateAvailable = *v;
    w.header().set("Content-Type", "text/html; charset=utf-8");
    auto r = ui::RenderLayout(req, w, o, {}, [&](web::Html& h) { achievements::AchievementsContent(h, loc, view); });
    // A client that closed the connection is an ordinary end of a request and isn't logged as an
    // error.
    if (!r && !live::isClientGone(r.error())) log::Error("render achievements page", {{"error", r.error()}});
  };
}

}  // namespace movantra::features::achievements
