#pragma once
// Ownership badges ("Auszeichnungen") of a vehicle or of a profile's fleet.
//
//   for (const auto& e : achievements::EvaluateCar(analysis)) ...      // milestones earned now
//   auto stale = achievements::StaleCarMilestones(analysis);          // milestones that no longer hold
//   auto view = achievements::CarView(analysis);                      // earned badges and the next goal
//   auto title = achievements::DisplayName(req, view.Earned.front());
//
// The badge table is fixed: 16 vehicle and 6 fleet definitions, built once
// and read-only afterwards, so any thread may evaluate them without locks.
// Every operation here is a pure function of its arguments; the stored
// milestones live in store.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/analysis.hpp"
#include "model/civil.hpp"

namespace movantra::http {
class Request;
}
namespace movantra::i18n {
class Localizer;
}

namespace movantra::features::achievements {

// A milestone is stored once reached and deleted when it no longer holds; a
// status is shown while it holds and never stored.
enum Kind : int { KindMilestone = 0, KindStatus = 1 };

// A badge reached now, as the service stores it.
struct Earned {
  std::string ID;
  std::string SubjectKind;  // "car" or "fleet"
  std::string SubjectID;    // the vehicle id, or the profile id of a fleet
  std::string Context;      // empty when the definition has none
  achievements::Kind Kind = KindMilestone;
  bool Sensitive = false;
};

// A badge as pages show it. Which fields are set depends on the producer:
// the views leave UnlockedAt and the subject empty, Highlights leaves Context
// and UnlockedAt empty, Lookup sets only the definition's fields.
struct Badge {
  std::string ID;
  std::string Series;
  int Tier = 0;
  achievements::Kind Kind = KindMilestone;
  std::string Icon;
  bool Sensitive = false;
  int64_t Threshold = 0;
  std::string Context;
  model::Time UnlockedAt{};
  std::string SubjectKind;
  std::string SubjectID;
};

// The next goal of a subject.
struct Progress {
  std::string ID;
  std::string Series;
  std::string Icon;
  int64_t Threshold = 0;  // the target, truncated
  double Current = 0;
  double Target = 0;
  int Pct = 0;  // 0 to 100
};

// What a page shows of one vehicle or fleet: the best badge of each series
// reached now (milestones first, then by series) and the goal nearest to
// completion.
struct SubjectView {
  std::vector<Badge> Earned;
  std::optional<achievements::Progress> Next;

  bool Empty() const { return Earned.empty() && !Next.has_value(); }
};

// A stored milestone row of table achievements.
struct Row {
  int64_t ID = 0;
  std::string ProfileID;
  std::string AchievementID;
  std::string SubjectKind;
  std::string SubjectID;
  model::Time UnlockedAt{};
  std::string Context;  // empty when NULL
  bool Seen = false;    // seen_at is set
};

// ---- evaluation for the service

// The vehicle milestones reached now, in table order.
std::vector<Earned> EvaluateCar(const model::CarAnalysis& a);
// The fleet milestones reached now by the given vehicles, in table order,
// with the profile id as subject.
std::vector<Earned> EvaluateFleet(std::string_view profileID, const std::vector<model::CarAnalysis>& fleet);
// Ids of the milestones that do not hold now, in table order, whatever is
// stored; the caller deletes those it has.
std::vector<std::string> StaleCarMilestones(const model::CarAnalysis& a);
std::vector<std::string> StaleFleetMilestones(const std::vector<model::CarAnalysis>& fleet);

// The definition with this id (vehicle table first): ID, Series, Tier,
// Threshold, Kind, Icon and Sensitive set.
std::optional<Badge> Lookup(std::string_view id);

// ---- views for pages

// Every vehicle definition of both kinds, evaluated on the analysis.
SubjectView CarView(const model::CarAnalysis& a);
// Every fleet definition, evaluated on the given vehicles.
SubjectView FleetView(const std::vector<model::CarAnalysis>& fleet);

// Stored rows made fit for public pages: unknown and sensitive badges are
// dropped, one badge stays per series and subject (the highest threshold,
// then the highest tier), milestones first, then by series and subject id.
std::vector<Badge> Highlights(const std::vector<Row>& rows);

// The badge's title in the request's language, from its Series and
// Threshold alone: kilometre series group the figure (a comma in English,
// the apostrophe otherwise), year and count series write it plain, one-off
// badges take their own ".name" text.
std::string DisplayName(const http::Request& req, const Badge& b);
std::string DisplayName(const i18n::Localizer& loc, const Badge& b);

}  // namespace movantra::features::achievements
