/*
 * Checks how a car and its owner's other cars turn into the slides of the story dialog, using
 * analyses built by hand and no database. The path runs from storyContext, which decides what a
 * viewer may see, over buildStorySlides, which picks and orders the cards, to the tabs derived
 * from the slides and the markup of the modal. File names and the order of comparison cars are
 * tested on their own first, because the slides depend on both. Expected lists are compared as
 * whole vectors, so an extra or misplaced slide fails as well as a missing one.
 */
#include <gtest/gtest.h>

#include "features/story/dialog.hpp"
#include "features/story/slides.hpp"
#include "model/civil.hpp"
#include "ui/ui.hpp"
#include "web/html.hpp"

using namespace movantra;
using namespace movantra::features::story;

namespace {

// A fixed day in June, so that creation and sale dates differ by their year alone.
model::Time at(int y) { return model::dateOf(y, 6, 1); }

model::CarAnalysis car(std::string id, std::string nickname, int createdYear = 2020) {
  model::CarAnalysis a;
  a.Car.ID = std::move(id);
  a.Car.Nickname = std::move(nickname);
  a.Car.CreatedAt = at(createdYear);
  a.ViewerRole = "owner";
  return a;
}

// Without a sale year the car is sold but has no sale entry, the case in which the order must fall
// back on the creation date.
model::CarAnalysis sold(std::string id, std::string nickname, std::optional<int> soldYear, int createdYear = 2010) {
  auto a = car(std::move(id), std::move(nickname), createdYear);
  a.IsSold = true;
  if (soldYear) a.SellEntry = model::Entry{.Date = at(*soldYear), .Category = "sell"};
  return a;
}

// Takes a pointer to member, so one helper pulls either the addresses or the file names out of the
// slides in their order.
std::vector<std::string> field(const std::vector<StorySlide>& s, std::string StorySlide::*f) {
  std::vector<std::string> out;
  for (const auto& x : s) out.push_back(x.*f);
  return out;
}

}  // namespace

// A space becomes an underscore and each character reserved in file names a hyphen, one for one
// and without merging runs: in A/B: C? the colon and the space give a hyphen and an underscore
// side by side. Letters outside ASCII stay.
TEST(StorySlides, SanitizeFilename) {
  const std::pair<std::string, std::string> cases[] = {
      {"Nova GT (2019)", "Nova_GT_(2019)"},
      {"A/B: C?", "A-B-_C-"},
      {R"(x\y*"<>|)", "x-y-----"},
      {"Zürich Café", "Zürich_Café"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitizeFilename(in), want) << in;
}

// Sold cars come before current ones, each group with the newest first. e15 has no sale entry and
// is placed by its creation in 2015, between the sales of 2018 and 2012. The second result is the
// id of the first option, or empty when there are no cars.
TEST(StorySlides, CompareCandidatesOrder) {
  struct Case {
    const char* name;
    std::vector<model::CarAnalysis> cars;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"sold by sale date, then current", {car("now", "Now", 2024), sold("s20", "S20", 2020), sold("s22", "S22", 2022)},
       {"s22", "s20", "now"}},
      {"a sale without entry by its creation", {sold("e15", "E15", std::nullopt, 2015), sold("s12", "S12", 2012),
        sold("s18", "S18", 2018)}, {"s18", "e15", "s12"}},
      {"current by creation, ties keep order", {car("a", "A", 2020), car("b", "B", 2023), car("c", "C", 2020)},
       {"b", "a", "c"}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    auto [options, first] = compareCandidates(c.cars);
    std::vector<std::string> ids;
    for (const auto& o : options) ids.push_back(o.ID);
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(first, c.ids.empty() ? "" : c.ids.front()) << c.name;
  }
  model::CarAnalysis disposed = car("d", "Gone");
  disposed.Car.DisposedAt = at(2021);
  auto [options, first] = compareCandidates({car("n", "New"), disposed});
  // A disposed car counts as sold even without IsSold. Both cars were created in 2020 and the
  // other is listed first, so only that flag can put this one in front.
  EXPECT_EQ(options.front(), (StoryCompareOption{"d", "Gone", true}));
}

TEST(StorySlides, BuildSlides) {
  struct Case {
    const char* name;
    CardContext ctx;
    std::vector<std::string> urls;
    std::vector<std::string> files;
  };
  const std::string b = "/api/cars/c1/share-card/";
  // The cards every car gets, in their default order.
  const std::string five[] = {"kennzahl", "steckbrief", "meilenstein", "jahresbilanz", "trend"};
  auto urlsOf = [&](std::initializer_list<std::string> ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) out.push_back(b + id);
    return out;
  };
  // The file name starts with the sanitized nickname, which is why the spaces of Nova GT (2019)
  // show up as underscores here while the share title keeps them.
  auto filesOf = [&](std::initializer_list<std::string> ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) out.push_back("Nova_GT_(2019)-" + id + ".png");
    return out;
  };
  const auto base = car("c1", "Nova GT (2019)");
  auto sevenSold = base;
  // A lead moves its card to the front and leaves the others in order; one that does not apply to
  // the car, like rueckblick for an unsold one, changes nothing. Chronicle files are numbered from
  // 1, but addresses count pages from 0 and page 0 has no parameter, so chronik-2 belongs to
  // page=1. The comparison starts with s22 although now is listed first, because sold cars lead
  // the candidates.
  const Case cases[] = {
      {"plain car", {.car = base}, urlsOf({five[0], five[1], five[2], five[3], five[4]}),
       filesOf({five[0], five[1], five[2], five[3], five[4]})},
      {"lead first", {.car = base, .lead = "trend"}, urlsOf({"trend", five[0], five[1], five[2], five[3]}),
       filesOf({"trend", five[0], five[1], five[2], five[3]})},
      {"lead not applicable", {.car = base, .lead = "rueckblick"}, urlsOf({five[0], five[1], five[2], five[3], five[4]}),
       filesOf({five[0], five[1], five[2], five[3], five[4]})},
      {"one sold: no chronicle", {.car = base, .soldCount = 1}, urlsOf({five[0], five[1], five[2], five[3], five[4]}),
       filesOf({five[0], five[1], five[2], five[3], five[4]})},
      {"seven sold: two chronicle pages", {.car = base, .soldCount = 7},
       {b + "kennzahl", b + "steckbrief", b + "meilenstein", b + "jahresbilanz", b + "trend", b + "chronik",
        b + "chronik?page=1"},
       filesOf({five[0], five[1], five[2], five[3], five[4], "chronik-1", "chronik-2"})},
      {"compare with the latest sale", {.car = base, .compareCars = {car("now", "Now", 2024), sold("s22", "S22", 2022)}},
       {b + "kennzahl", b + "steckbrief", b + "meilenstein", b + "jahresbilanz", b + "trend", b + "compare?vs=s22"},
       filesOf({five[0], five[1], five[2], five[3], five[4], "compare"})},
  };
  for (const auto& c : cases) {
    auto slides = buildStorySlides(c.ctx);
    EXPECT_EQ(field(slides, &StorySlide::ImgURL), c.urls) << c.name;
    EXPECT_EQ(field(slides, &StorySlide::Filename), c.files) << c.name;
    for (const auto& s : slides) EXPECT_EQ(s.ShareTitle, "Nova GT (2019) \u00b7 Movantra") << c.name;
  }
  // Once the car is sold the same lead does apply and opens the story.
  auto soldCar = sold("c1", "Nova GT (2019)", 2024);
  auto slides = buildStorySlides({.car = soldCar, .lead = "rueckblick"});
  ASSERT_FALSE(slides.empty());
  EXPECT_EQ(slides.front().ImgURL, b + "rueckblick");
  EXPECT_EQ(slides.front().Category, "cost");
  // The comparison is the last slide, and a current car is used when there is no sold one.
  // CompareBase leaves out the vs parameter, whose value is held apart in CompareVs.
  auto cmp = buildStorySlides({.car = base, .compareCars = {car("now", "Now", 2024)}}).back();
  EXPECT_TRUE(cmp.Compare);
  EXPECT_EQ(cmp.CompareBase, b + "compare");
  EXPECT_EQ(cmp.CompareVs, "now");
  EXPECT_EQ(cmp.Category, "garage");
}

// Tabs have the fixed order car, cost, garage, whatever the order of the slides, and a category
// appears once. The wanted category is active if it has a tab, otherwise the first tab is. With no
// tabs at all the wanted name is returned unchanged.
TEST(StorySlides, TabsAndDefault) {
  auto slide = [](std::string cat) { return StorySlide{.Category = std::move(cat)}; };
  struct Case {
    std::vector<StorySlide> slides;
    std::string wanted;
    std::vector<std::string> tabs;
    std::string active;
  };
  const Case cases[] = {
      {{slide("cost"), slide("car"), slide("cost")}, "cost", {"car", "cost"}, "cost"},
      {{slide("cost"), slide("car")}, "garage", {"car", "cost"}, "car"},
      {{slide("garage"), slide("car"), slide("cost")}, "car", {"car", "cost", "garage"}, "car"},
      {{slide("cost")}, "car", {"cost"}, "cost"},
      {{}, "garage", {}, "garage"},
  };
  for (const auto& c : cases) {
    auto tabs = storyTabsFrom(c.slides);
    std::vector<std::string> cats;
    for (const auto& t : tabs) {
      cats.push_back(t.Category);
      EXPECT_EQ(t.LabelKey, "sharecard.tab." + t.Category);
    }
    EXPECT_EQ(cats, c.tabs);
    EXPECT_EQ(storyResolveDefault(tabs, c.wanted), c.active);
  }
  EXPECT_EQ(storySignals("cost"), R"({"_storyTab":"cost"})");
  EXPECT_EQ(storyWantedCategory("trend"), "cost");
  EXPECT_EQ(storyWantedCategory("chronik"), "garage");
  // Template names are case-sensitive, and an unknown or empty one falls back to the car category.
  EXPECT_EQ(storyWantedCategory("Trend"), "car");
  EXPECT_EQ(storyWantedCategory(""), "car");
}

// A viewer of one shared car never gets the owner's other cars.
TEST(StorySlides, ContextOfNonOwner) {
  const auto self = sold("c1", "Mine", 2023);
  std::vector<model::CarAnalysis> fleet = {self, sold("s2", "Old", 2020), sold("s3", "Older", 2019), car("n", "New")};
  auto owner = storyContext(self, true, fleet, "");
  // The count takes in the car itself, as c1 is one of the three sold cars in the fleet.
  EXPECT_EQ(owner.soldCount, 3);
  EXPECT_EQ(owner.compareCars.size(), 3u);
  auto viewer = storyContext(self, false, fleet, "trend");
  EXPECT_EQ(viewer.soldCount, 0);
  EXPECT_TRUE(viewer.compareCars.empty());
  // Chronicle and comparison both belong to the garage category, so its absence shows that neither
  // was built.
  for (const auto& s : buildStorySlides(viewer)) EXPECT_NE(s.Category, "garage");
}

TEST(StorySlides, ModalMarkup) {
  ui::LocText text(i18n::NewLocalizer("de"));
  auto base = car("c1", "Nova GT (2019)");
  auto slides = buildStorySlides({.car = base, .soldCount = 7, .compareCars = {sold("s22", "S22", 2022)}});
  std::string html = web::render([&](web::Html& h) { StoryModal(h, text, slides, "cost"); }).str();
  // The JSON sits inside an attribute in double quotes, so its own quotes have to arrive as &#34;
  // or the attribute would end early.
  EXPECT_NE(html.find(R"(data-signals="{&#34;_storyTab&#34;:&#34;cost&#34;}")"), std::string::npos) << html;
  EXPECT_NE(html.find("S22 \u00b7 verkauft"), std::string::npos);
  EXPECT_NE(html.find(R"(data-vs="s22")"), std::string::npos);
  EXPECT_NE(html.find("Story teilen"), std::string::npos);
  // A text missing from the catalogue is rendered as its key, so any leftover key prefix in the
  // markup reveals one.
  EXPECT_EQ(html.find("sharecard."), std::string::npos) << "a raw key in " << html;
  // A single slide has a single category, which leaves nothing to switch between.
  std::string single = web::render([&](web::Html& h) { StoryModal(h, text, {slides.front()}, "car"); }).str();
  EXPECT_EQ(single.find("story-tabs"), std::string::npos);
}
