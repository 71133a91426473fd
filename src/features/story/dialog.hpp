#pragma once
// The story dialog of a vehicle (its share-card slides as a carousel with
// category tabs, the amounts switch, the comparison picker and a share
// button per slide) and the story nudge after a sale.
//
//   story::RegisterStoryDialogs(live->catalogue(), {.reader = reader, .services = readServices});
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "features/ledger/queries.hpp"
#include "features/story/slides.hpp"
#include "live/live.hpp"
#include "web/html.hpp"
#include "web/text.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::story {

void StoryModal(web::Html& h, const web::Text& t, const std::vector<StorySlide>& slides,
                std::string_view wantedCategory);
void StoryNudge(web::Html& h, const web::Text& t, std::string_view carID);

// The context of the story of carID as the tab's profile may see it: only
// its owner gets the owner's other cars (comparison and chronicle).
CardContext storyContext(const model::CarAnalysis& car, bool callerIsOwner,
                         const std::vector<model::CarAnalysis>& ownerCars, std::string_view lead);
// The wanted tab of a focus template id: its category, else "car".
std::string storyWantedCategory(std::string_view focus);

struct StoryDeps {
  std::shared_ptr<db::Pool> reader;
};
// "ui.story.show" (the tab's profile needs a role on the car) and
// "ui.story.nudge".
void RegisterStoryDialogs(live::UICatalogue& catalogue, StoryDeps deps);

}  // namespace movantra::features::story
