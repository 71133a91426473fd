/*
 * Works out which cards a car's story offers and turns them into slides with image links, file
 * names and tabs. A fixed table of templates, each with a visibility rule, is filtered by the
 * car's context, and buildStorySlides expands the remaining rows, with the chronicle giving one
 * slide per page. Tabs are then derived from the finished slides, so a tab never opens onto
 * nothing. The links follow what the share-card route accepts, so the template ids, query names
 * and the page size of six must match there.
 */
#include "features/story/slides.hpp"

#include <algorithm>
#include <utility>

#include "core/gojson.hpp"
#include "features/achievements/achievements.hpp"
#include "features/sharecards/sharecards.hpp"

namespace movantra::features::story {

namespace {

bool always(const CardContext&) { return true; }

// This asks whether the car left the garage, whereas the rueckblick rule below reads IsSold.
bool gone(const model::CarAnalysis& a) { return a.HasLeftGarage(); }

}  // namespace

const std::vector<ShareTemplate>& shareTemplates() {
  // The table is built once, on first use, and its row order is the default slide order. Five rows
  // apply to every car, so a story has at least five slides and both a car and a cost tab.
  static const std::vector<ShareTemplate> rows = {
      {"kennzahl", "sharecard.tpl.kennzahl", "cost", always},
      {"steckbrief", "sharecard.tpl.steckbrief", "car", always},
      {"meilenstein", "sharecard.tpl.meilenstein", "car", always},
      {"effizienz", "sharecard.tpl.effizienz", "car",
       [](const CardContext& c) { return sharecards::effizienzMeasured(c.car).second > 0; }},
      {"auszeichnung", "sharecard.tpl.auszeichnung", "car",
       [](const CardContext& c) { return !achievements::CarView(c.car).Earned.empty(); }},
      {"jahresbilanz", "sharecard.tpl.jahresbilanz", "cost", always},
      {"trend", "sharecard.tpl.trend", "cost", always},
      {"rueckblick", "sharecard.tpl.rueckblick", "cost", [](const CardContext& c) { return c.car.IsSold; }},
      {"chronik", "sharecard.tpl.chronik", "garage", [](const CardContext& c) { return c.soldCount >= 2; }},
      {"compare", "sharecard.tpl.compare", "garage", [](const CardContext& c) { return !c.compareCars.empty(); }},
  };
  return rows;
}

std::vector<ShareTemplate> applicableShareTemplates(const CardContext& ctx) {
  std::vector<ShareTemplate> out;
  for (const auto& t : shareTemplates())
    if (t.visibleFor(ctx)) out.push_back(t);
  return out;
}

std::optional<ShareTemplate> shareTemplateByID(std::string_view id) {
  for (const auto& t : shareTemplates())
    if (t.id == id) return t;
  return std::nullopt;
}

std::pair<std::vector<StoryCompareOption>, std::string> compareCandidates(
    const std::vector<model::CarAnalysis>& cars) {
  struct cand {
    const model::CarAnalysis* a;
    bool sold;
    model::Time key;
  };
  std::vector<cand> cs;
  cs.reserve(cars.size());
  for (const auto& a : cars) {
    bool sold = gone(a);
    // A car that is gone but has no sale entry falls back to its creation time, as current cars
    // do. Two cars sold in 2020 and 2023 and a current one created in 2024 come out as 2023, 2020,
    // 2024, because being gone is compared before the time.
    model::Time key = sold && a.SellEntry ? a.SellEntry->Date : a.Car.CreatedAt;
    cs.push_back({&a, sold, key});
  }
  std::stable_sort(cs.begin(), cs.end(), [](const cand& x, const cand& y) {
    if (x.sold != y.sold) return x.sold;
    return x.key > y.key;
  });
  std::vector<StoryCompareOption> out;
  for (const auto& c : cs) out.push_back({c.a->Car.ID, c.a->Car.DisplayName(), c.sold});
  // The id is copied out before the list is moved into the result. It is empty when there are no
  // cars.
  std::string first = out.empty() ? std::string() : out.front().ID;
  return {std::move(out), std::move(first)};
}

// For example "My car: 2/3" becomes "My_car-_2-3". The text is handled byte by byte; the bytes of
// a multi-byte UTF-8 character match none of the cases and pass through unchanged.
std::string sanitizeFilename(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    switch (c) {
      case ' ': out += '_'; break;
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': out += '-'; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<StorySlide> buildStorySlides(const CardContext& ctx) {
  const std::string base = "/api/cars/" + ctx.car.Car.ID + "/share-card/";
  const std::string label = ctx.car.Car.DisplayName();
  const std::string stem = sanitizeFilename(label);
  const std::string title = label + " \u00b7 Movantra";
  auto templates = applicableShareTemplates(ctx);
  // The lead template moves to the front and the others keep their order: lead "trend" gives
  // trend, kennzahl, steckbrief and so on. A lead that does not apply to this car is no longer in
  // the list and changes nothing.
  if (!ctx.lead.empty())
    std::stable_partition(templates.begin(), templates.end(), [&](const ShareTemplate& t) { return t.id == ctx.lead; });
  std::vector<StorySlide> out;
  for (const auto& t : templates) {
    StorySlide s{.NameKey = t.nameKey, .ShareTitle = title, .Category = t.category};
    if (t.id == "compare") {
      auto [options, vs] = compareCandidates(ctx.compareCars);
      // The route answers a comparison without a second car with 404, so no slide is made without
      // an id.
      if (vs.empty()) continue;
      s.ImgURL = base + "compare?vs=" + vs;
      s.Filename = stem + "-compare.png";
      s.Compare = true;
      // This link leaves out the vs parameter that ImgURL carries, so it is not tied to the
      // default car.
      s.CompareBase = base + "compare";
      s.CompareVs = vs;
      s.CompareOptions = std::move(options);
      out.push_back(std::move(s));
    } else if (t.id == "chronik") {
      // Rounds up to full pages of six, the size chronikData uses: 12 past cars give 2 pages, 13
      // give 3.
      const int pages = (ctx.soldCount + 5) / 6;
      for (int k = 0; k < pages; ++k) {
        StorySlide p = s;
        // Pages count from 0 in the link and from 1 in the file name, so the second slide has
        // page=1 and ends in -chronik-2.png. The first link needs no parameter, since the route
        // reads a missing page as 0.
        p.ImgURL = base + "chronik" + (k == 0 ? std::string() : "?page=" + std::to_string(k));
        p.Filename = stem + "-chronik-" + std::to_string(k + 1) + ".png";
        out.push_back(std::move(p));
      }
    } else {
      // The link carries no amounts parameter, so the route draws this card with the amounts
      // hidden.
      s.ImgURL = base + t.id;
      s.Filename = stem + "-" + t.id + ".png";
      out.push_back(std::move(s));
    }
  }
  return out;
}

std::vector<StoryTab> storyTabsFrom(const std::vector<StorySlide>& slides) {
  std::vector<StoryTab> out;
  // The message keys are written whole, so the catalogue check can find them.
  constexpr std::pair<std::string_view, std::string_view> kTabs[] = {
      {"car", "sharecard.tab.car"}, {"cost", "sharecard.tab.cost"}, {"garage", "sharecard.tab.garage"}};
  // The loop runs over the fixed tab list rather than the slides, so a lead slide moved to the
  // front does not change the tab order.
  for (auto [cat, key] : kTabs)
    if (std::any_of(slides.begin(), slides.end(), [&](const StorySlide& s) { return s.Category == cat; }))
      out.push_back({std::string(cat), std::string(key)});
  return out;
}

// Wanting "garage" for a car that has only car and cost tabs gives "car". The wanted text itself
// comes back unchecked only when there are no tabs at all.
std::string storyResolveDefault(const std::vector<StoryTab>& tabs, std::string_view wanted) {
  for (const auto& t : tabs)
    if (t.Category == wanted) return t.Category;
  if (!tabs.empty()) return tabs.front().Category;
  return std::string(wanted);
}

std::string storySignals(std::string_view category) {
  // The quotation marks around the value come from quote, so the surrounding text must not add its
  // own.
  return "{\"_storyTab\":" + gojson::quote(category) + "}";
}

}  // namespace movantra::features::story
