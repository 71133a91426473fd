#pragma once
// The badges on pages: the trophy page "/auszeichnungen" (one block for the
// fleet, one per owned vehicle), the strip of one vehicle's badges with its
// next goal, and the unlock toast.
//
//   auto view = achievements::BuildTrophy(owned, rows, profileID);
//   achievements::AchievementsContent(h, loc, view);
//   achievements::achievementStrip(h, loc, analysis);       // nothing without badges or goal
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/achievements/achievements.hpp"
#include "features/ledger/car_panel.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "web/html.hpp"

namespace movantra::features::achievements {

struct TrophyCar {
  std::string CarID;
  std::string Name;
  achievements::SubjectView View;
};

struct TrophyView {
  achievements::SubjectView Fleet;
  std::vector<TrophyCar> Cars;
  bool Empty() const { return Fleet.Empty() && Cars.empty(); }
};

// owned: the profile's own vehicles in list order; rows: its stored rows
// (they only add the dates).
TrophyView BuildTrophy(const std::vector<model::CarAnalysis>& owned, const std::vector<achievements::Row>& rows,
                       std::string_view profileID);

std::string badgeName(const i18n::Localizer& loc, std::string_view series, int64_t threshold);

void AchievementsContent(web::Html& h, const i18n::Localizer& loc, const TrophyView& v);
void trophyBlock(web::Html& h, const i18n::Localizer& loc, std::string_view title, std::string_view icon,
                 const std::vector<achievements::Badge>& earned, const std::optional<achievements::Progress>& next,
                 bool wide);
void achievementStrip(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a);
// The strip as a panel of the car page's overview tab.
ledger::CarPanel achievementStripPanel();
void achvChip(web::Html& h, const i18n::Localizer& loc, const achievements::Badge& b);
void achvNextBar(web::Html& h, const i18n::Localizer& loc, const achievements::Progress& p);

// "achv.toast.share" with a vehicle, else "achv.toast.view".
std::string toastActionLabel(const i18n::Localizer& loc, std::string_view carID);
// The story dialog on its milestone card for a vehicle badge, the trophy
// page for a fleet badge.
std::string toastActionExpr(std::string_view carID);
// carID empty for a fleet badge.
void AchievementToast(web::Html& h, const i18n::Localizer& loc, const achievements::Badge& b, std::string_view carID);

}  // namespace movantra::features::achievements
