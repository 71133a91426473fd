#pragma once
// The slides of a vehicle's story: the share-card templates, which of them
// apply to a car, the cars offered for the comparison card and the slides
// and tabs of the story dialog. Pure: nothing here reads the database.
//
//   story::CardContext ctx{.car = analysis, .soldCount = 3, .lead = "trend", .compareCars = others};
//   auto slides = story::buildStorySlides(ctx);
//   auto tabs = story::storyTabsFrom(slides);
//   auto active = story::storyResolveDefault(tabs, "cost");
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/analysis.hpp"

namespace movantra::features::story {

// What the visibility rules and the slide builder read of one car.
struct CardContext {
  model::CarAnalysis car;
  // Cars of the owner profile that left the garage, this one included.
  int soldCount = 0;
  // A template id to show first, or empty.
  std::string lead;
  // The owner's other cars, in list order.
  std::vector<model::CarAnalysis> compareCars;
};

struct ShareTemplate {
  std::string id;
  std::string nameKey;
  std::string category;  // "car", "cost" or "garage"
  std::function<bool(const CardContext&)> visibleFor;
};

// The ten templates in slide order.
const std::vector<ShareTemplate>& shareTemplates();
std::vector<ShareTemplate> applicableShareTemplates(const CardContext& ctx);
// The row with exactly that id.
std::optional<ShareTemplate> shareTemplateByID(std::string_view id);

struct StoryCompareOption {
  std::string ID;
  std::string Label;
  bool Sold = false;
  friend bool operator==(const StoryCompareOption&, const StoryCompareOption&) = default;
};

struct StorySlide {
  std::string NameKey;
  std::string ImgURL;
  std::string Filename;
  std::string ShareTitle;
  std::string Category;
  bool Compare = false;
  std::string CompareBase;
  std::string CompareVs;
  std::vector<StoryCompareOption> CompareOptions;
};

struct StoryTab {
  std::string Category;
  std::string LabelKey;
  friend bool operator==(const StoryTab&, const StoryTab&) = default;
};

// Sold and disposed cars first (latest sale first), then the current ones
// (latest created first); the first option's id is the default car.
std::pair<std::vector<StoryCompareOption>, std::string> compareCandidates(
    const std::vector<model::CarAnalysis>& cars);
// Blanks become "_", the nine characters / \ : * ? " < > | become "-".
std::string sanitizeFilename(std::string_view label);
std::vector<StorySlide> buildStorySlides(const CardContext& ctx);

// One tab per category the slides have, in the order car, cost, garage.
std::vector<StoryTab> storyTabsFrom(const std::vector<StorySlide>& slides);
// The wanted category when a tab has it, else the first tab's, else wanted.
std::string storyResolveDefault(const std::vector<StoryTab>& tabs, std::string_view wanted);
// {"_storyTab":"<category>"}
std::string storySignals(std::string_view category);

}  // namespace movantra::features::story
