// The card canvas: sizes and transparency of the PNG, the top-left origin,
// the contain fit of photos, the placeholder and tracked text widths,
// checked by probing pixels of the decoded PNG.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#define MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
#include "image/fixtures.hpp"
#include "image/image.hpp"
#include "imgcard/canvas.hpp"
#include "imgcard/fonts.hpp"

using namespace movantra;
using imgcard::Canvas;

namespace {

struct Png {
  cairo_surface_t* s = nullptr;
  explicit Png(const std::string& bytes) {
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
  ~Png() { cairo_surface_destroy(s); }
  int w() const { return cairo_image_surface_get_width(s); }
  int h() const { return cairo_image_surface_get_height(s); }
  // 0xAARRGGBB (premultiplied, as cairo holds it).
  uint32_t at(int x, int y) const {
    auto* row = cairo_image_surface_get_data(s) + size_t(y) * size_t(cairo_image_surface_get_stride(s));
    return reinterpret_cast<const uint32_t*>(row)[x];
  }
  uint32_t rgb(int x, int y) const { return at(x, y) & 0xffffff; }
  uint8_t alpha(int x, int y) const { return uint8_t(at(x, y) >> 24); }
};

Png render(const Canvas& c) {
  auto bytes = c.PNG();
  EXPECT_TRUE(bytes.has_value());
  return Png(bytes.value_or(""));
}

// A photo of one colour, w × h pixels.
imgcard::Photo solid(int w, int h, uint32_t rgb) {
  return imgcard::Photo::FromPixels(std::vector<uint32_t>(size_t(w) * size_t(h), rgb), w, h);
}

TEST(Canvas, UnpaintedCardIsTransparentAtItsSize) {
  Canvas c(1080, 1920);
  Png p = render(c);
  EXPECT_EQ(p.w(), 1080);
  EXPECT_EQ(p.h(), 1920);
  for (auto [x, y] : {std::pair{0, 0}, {1079, 1919}, {540, 960}}) EXPECT_EQ(p.at(x, y), 0u) << x << "," << y;
}

TEST(Canvas, RectColoursTheTopRows) {
  Canvas c(1200, 630);
  c.Rect(imgcard::kPalette.paper, 0, 0, 1200, 10);
  Png p = render(c);
  EXPECT_EQ(p.rgb(600, 0), 0xfaf9f5u);
  EXPECT_EQ(p.rgb(600, 9), 0xfaf9f5u);
  EXPECT_EQ(p.alpha(600, 10), 0);
  EXPECT_EQ(p.alpha(600, 629), 0);
}

// The contain fit of a 2000×1000 and a 1000×2000 photo into a 400×400 box
// at (100, 100): the probes just inside and just outside each drawn edge.
TEST(Canvas, DrawImageFitContainsAndCentres) {
  struct Case {
    int iw, ih;
    int left, top, right, bottom;  // the drawn rectangle
  } cases[] = {{2000, 1000, 100, 200, 500, 400}, {1000, 2000, 200, 100, 400, 500}};
  for (const auto& k : cases) {
    Canvas c(600, 600);
    auto photo = solid(k.iw, k.ih, 0x2040c0);
    c.DrawImageFit(&photo, 100, 100, 400, 400);
    Png p = render(c);
    SCOPED_TRACE(std::to_string(k.iw) + "x" + std::to_string(k.ih));
    EXPECT_EQ(p.at(k.left + 1, k.top + 1), 0xff2040c0u);
    EXPECT_EQ(p.at(k.right - 1, k.bottom - 1), 0xff2040c0u);
    EXPECT_EQ(p.at((k.left + k.right) / 2, (k.top + k.bottom) / 2), 0xff2040c0u);
    // The bands beside the drawn photo, inside the box, stay untouched.
    EXPECT_EQ(p.at(k.left - 1, k.top - 1), 0u);
    EXPECT_EQ(p.at(k.right, k.bottom), 0u);
    EXPECT_EQ(p.at(101, 101) == 0u, k.left > 101 || k.top > 101);
  }
}

TEST(Canvas, MissingPhotoFillsThePlaceholderAndAnEmptyOneNothing) {
  Canvas c(600, 600);
  c.DrawImageFit(nullptr, 100, 100, 400, 400);
  imgcard::Photo empty;
  c.DrawImageFit(&empty, 0, 0, 50, 50);
  Png p = render(c);
  EXPECT_EQ(p.at(100, 100), 0xfff1efe8u);
  EXPECT_EQ(p.at(499, 499), 0xfff1efe8u);
  EXPECT_EQ(p.at(500, 500), 0u);
  EXPECT_EQ(p.at(10, 10), 0u);
}

class CanvasText : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(imgcard::loadShareFonts().has_value()); }
  imgcard::Face mono{imgcard::Family::Mono, 40, 0x000000};
};

// The rows of the image that hold a dark pixel in the column range.
std::pair<int, int> inkRows(const Png& p, int x0, int x1) {
  int first = -1, last = -1;
  for (int y = 0; y < p.h(); ++y)
    for (int x = x0; x < x1; ++x)
      if (p.alpha(x, y) > 128) {
        if (first < 0) first = y;
        last = y;
        break;
      }
  return {first, last};
}

TEST_F(CanvasText, TrackedAddsTrackingBetweenCharactersOnly) {
  double a = imgcard::TrackedWidth(mono, "A", 0), b = imgcard::TrackedWidth(mono, "B", 0);
  ASSERT_GT(a, 0);
  EXPECT_DOUBLE_EQ(imgcard::TrackedWidth(mono, "AB", 4), a + b + 4);
  EXPECT_DOUBLE_EQ(imgcard::TrackedWidth(mono, "", 4), 0);
  // An invalid byte counts as one replacement character.
  EXPECT_DOUBLE_EQ(imgcard::TrackedWidth(mono, "A\xff", 2), a + imgcard::TrackedWidth(mono, "\xEF\xBF\xBD", 0) + 2);

  Canvas c(400, 200);
  EXPECT_DOUBLE_EQ(c.Tracked(mono, "AB", 10, 10, 4), a + b + 4);
}

TEST_F(CanvasText, TrackedDrawsTheSecondCharacterAfterTheTracking) {
  // "I" is narrow and centred in its mono cell: drawn tracked by 30 it
  // moves 30 px further right than drawn untracked.
  auto leftmost = [](const Png& p, int from) {
    for (int x = from; x < p.w(); ++x)
      for (int y = 0; y < p.h(); ++y)
        if (p.alpha(x, y) > 128) return x;
    return -1;
  };
  double cell = imgcard::TrackedWidth(mono, "I", 0);
  Canvas plain(300, 100), tracked(300, 100);
  plain.Tracked(mono, "II", 10, 10, 0);
  tracked.Tracked(mono, "II", 10, 10, 30);
  int from = 10 + int(cell);
  EXPECT_EQ(leftmost(render(tracked), from) - leftmost(render(plain), from), 30);
}

TEST_F(CanvasText, LineHangsBelowYAndBreaksAtTheCanvasWidth) {
  Canvas c(300, 400);
  c.Line(mono, "HHHH", 0, 96);
  Png p = render(c);
  auto [top, bottom] = inkRows(p, 0, 300);
  EXPECT_GE(top, 96);
  EXPECT_LT(top, 96 + 40);

  Canvas wide(300, 400);
  wide.Line(mono, "HHHH HHHH HHHH HHHH", 0, 0);  // far wider than 300 px
  auto [t2, b2] = inkRows(render(wide), 0, 300);
  EXPECT_GT(b2 - t2, 60) << "a second line below the first";
}

TEST_F(CanvasText, UpperCasesUnicode) { EXPECT_EQ(imgcard::Upper("straße élan"), "STRASSE ÉLAN"); }

}  // namespace

namespace {

// A decoded PNG photo reaches the canvas with its pixels: the two halves of
// a red-blue picture keep their colours when drawn 1:1.
TEST(Canvas, PhotoFromDecodedImageKeepsItsPixels) {
  auto png = movantra::testing::images::save(movantra::testing::images::twoTone(40, 20), ".png");
  auto img = image::decodeImageBytes(png);
  ASSERT_TRUE(img.has_value()) << img.error().message;
  auto photo = imgcard::Photo::FromImage(*img);
  ASSERT_TRUE(photo.has_value());
  EXPECT_EQ(photo->width(), 40);
  EXPECT_EQ(photo->height(), 20);
  Canvas c(40, 20);
  c.DrawImageFit(&*photo, 0, 0, 40, 20);
  Png p = render(c);
  auto red = p.at(5, 10), blue = p.at(35, 10);
  EXPECT_GT((red >> 16) & 0xff, 180u);
  EXPECT_LT(red & 0xff, 80u);
  EXPECT_GT(blue & 0xff, 180u);
  EXPECT_LT((blue >> 16) & 0xff, 80u);
}

}  // namespace
