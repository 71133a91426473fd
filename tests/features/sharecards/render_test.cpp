// The card renderers end to end: every template gives a 1080×1920 PNG
// (kept beside the test as cards/<template>.png), unknown templates and a
// failed font load fail, and fixed geometry is probed on the pixels.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "features/sharecards/sharecards.hpp"
#include "fixture.hpp"

using namespace movantra;
using namespace movantra::features::sharecards;

namespace {

struct Decoded {
  cairo_surface_t* s = nullptr;
  explicit Decoded(const std::string& bytes) {
    struct Reader {
      const std::string* b;
      size_t pos = 0;
    } r{&bytes};
    s = cairo_image_surface_create_from_png_stream(
        [](void* c, unsigned char* data, unsigned int len) {
          auto* rd = static_cast<Reader*>(c);
          if (rd->pos + len > rd->b->size()) return CAIRO_STATUS_READ_ERROR;
          std::copy_n(rd->b->data() + rd->pos, len, data);
          rd->pos += len;
          return CAIRO_STATUS_SUCCESS;
        },
        &r);
  }
  ~Decoded() { cairo_surface_destroy(s); }
  int w() const { return cairo_image_surface_get_width(s); }
  int h() const { return cairo_image_surface_get_height(s); }
  uint32_t rgb(int x, int y) const {
    auto* row = cairo_image_surface_get_data(s) + size_t(y) * size_t(cairo_image_surface_get_stride(s));
    return reinterpret_cast<const uint32_t*>(row)[x] & 0xffffff;
  }
};

// Made on first use: the catalogues are not ready during static start-up.
const i18n::Localizer& deCards() {
  static const i18n::Localizer l("de");
  return l;
}

void keep(const std::string& name, const std::string& png) {
  std::filesystem::create_directories("cards");
  std::ofstream("cards/" + name + ".png", std::ios::binary) << png;
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    steckbriefSheet = [](const model::Car&) {
      tgdata::SpecSheet s;
      s.Sections = {{.TitleKey = "t", .Rows = {{"specsheet.top_speed", "210 km/h"}, {"specsheet.co2_wltp", "158 g/km"}}}};
      return std::optional(s);
    };
  }
  model::CarAnalysis car = movantra::testing::sharecards::fixtureCar();
  imgcard::Photo photo = imgcard::Photo::FromPixels(std::vector<uint32_t>(2000 * 1000, 0x3366aa), 2000, 1000);
};

TEST_F(Render, EveryTemplateGivesAPortraitPNG) {
  for (const char* id :
       {"kennzahl", "jahresbilanz", "trend", "effizienz", "rueckblick", "steckbrief", "meilenstein", "auszeichnung"}) {
    auto png = renderShareCardPNG(deCards(), id, false, &photo, car, "");
    ASSERT_TRUE(png.has_value()) << id << ": " << png.error().message;
    Decoded d(*png);
    EXPECT_EQ(d.w(), 1080) << id;
    EXPECT_EQ(d.h(), 1920) << id;
    EXPECT_EQ(d.rgb(1040, 40), 0xfaf9f5u) << id << ": the paper";
    EXPECT_EQ(d.rgb(120, 177), 0x1f4d3au) << id << ": the head bar";
    keep(id, *png);
  }
  auto other = car;
  other.FuelCostPerKm = 0.15;
  other.Car.Make = "Ferra";
  auto cmp = renderComparePNG(deCards(), &photo, nullptr, car, other, "");
  ASSERT_TRUE(cmp.has_value());
  keep("compare", *cmp);
  std::vector<ChronikTile> tiles = {{"Volta Kombi 1.6 mit einem sehr langen Namen, der umbricht", "2019–2024", photo},
                                    {"Ferra GT", "2009–2018", std::nullopt},
                                    {"Alto", "", std::nullopt}};
  auto chr = renderChronikPNG(deCards(), tiles, 3, "2009–2024", "");
  ASSERT_TRUE(chr.has_value());
  Decoded c(*chr);
  EXPECT_EQ(c.h(), 1920);
  EXPECT_EQ(c.rgb(88 + 472 + 10, 520 + 10), imgcard::kPlaceholder) << "second tile without a photo";
  keep("chronik", *chr);
}

TEST_F(Render, UnknownTemplatesFail) {
  for (const char* id : {"compare", "chronik", "Kennzahl", ""}) {
    auto png = renderShareCardPNG(deCards(), id, false, &photo, car, "");
    ASSERT_FALSE(png.has_value()) << id;
    EXPECT_EQ(png.error().message, std::string("share-card: unknown template \"") + id + "\"");
  }
}

TEST_F(Render, AFailedFontLoadFailsEveryCard) {
  auto saved = shareFontLoader;
  int loads = 0;
  shareFontLoader = [&]() -> Result<void> {
    ++loads;
    return fail("load share fonts: broken face");
  };
  for (const char* id :
       {"kennzahl", "jahresbilanz", "trend", "effizienz", "rueckblick", "steckbrief", "meilenstein", "auszeichnung"}) {
    auto png = renderShareCardPNG(deCards(), id, false, &photo, car, "");
    ASSERT_FALSE(png.has_value());
    EXPECT_EQ(png.error().message, "load share fonts: broken face") << id;
  }
  EXPECT_FALSE(renderComparePNG(deCards(), nullptr, nullptr, car, car, "").has_value());
  EXPECT_FALSE(renderChronikPNG(deCards(), {}, 0, "", "").has_value());
  EXPECT_EQ(loads, 10);
  shareFontLoader = saved;
}

// The key-figure card's photo box (88, 700, 904 × 740): a 2:1 photo fills
// 904 × 452 centred in it, the bands above and below stay paper; without
// a photo the box is the placeholder.
TEST_F(Render, PhotoBoxFitsThePhotoOrShowsThePlaceholder) {
  Decoded with(*renderShareCardPNG(deCards(), "kennzahl", true, &photo, car, ""));
  const int top = 700 + (740 - 452) / 2;
  EXPECT_EQ(with.rgb(540, top + 2), 0x3366aau);
  EXPECT_EQ(with.rgb(540, top + 452 - 2), 0x3366aau);
  EXPECT_EQ(with.rgb(540, top - 2), 0xfaf9f5u);
  EXPECT_EQ(with.rgb(540, top + 452 + 2), 0xfaf9f5u);

  Decoded without(*renderShareCardPNG(deCards(), "kennzahl", true, nullptr, car, ""));
  EXPECT_EQ(without.rgb(100, 710), imgcard::kPlaceholder);
  EXPECT_EQ(without.rgb(980, 1430), imgcard::kPlaceholder);
}

// Annual costs with amounts shown: bars from y 760, 150 apart; the largest
// bucket is filled to the end of its 234 px track, the others in
// proportion, on the track colour.
TEST_F(Render, AnnualCostBarsFillInProportion) {
  auto buckets = jahresbilanzBuckets(deCards(), car);
  ASSERT_GE(buckets.size(), 2u);
  Decoded d(*renderShareCardPNG(deCards(), "jahresbilanz", false, nullptr, car, ""));
  const int y0 = 760 + 2 + 15;
  EXPECT_EQ(d.rgb(428 + 232, y0), 0x1f4d3au);
  const int y1 = y0 + 150;
  const int end = 428 + int(234 * buckets[1].frac);
  EXPECT_EQ(d.rgb(end - 3, y1), 0x1f4d3au);
  EXPECT_EQ(d.rgb(end + 3, y1), 0xeceae2u);

  Decoded hidden(*renderShareCardPNG(deCards(), "jahresbilanz", true, nullptr, car, ""));
  EXPECT_EQ(hidden.rgb(428 + 232, 470 + 2 + 15), 0x1f4d3au) << "hidden amounts start the bars at 470";
}

}  // namespace
