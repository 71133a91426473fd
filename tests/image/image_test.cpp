#include "image/image.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "fixtures.hpp"

namespace movantra::image {
namespace {

namespace fx = movantra::testing::images;

// The stored sizes of the photo variants (2000, 1200, 400) for each source size.
TEST(Image, ScalesToTheTruncatedSizes) {
  struct Case {
    Size source;
    Size full, medium, thumb;
  };
  const Case cases[] = {
      {{4000, 3000}, {2000, 1500}, {1200, 900}, {400, 300}},
      {{3000, 4000}, {1500, 2000}, {900, 1200}, {300, 400}},
      {{2001, 1000}, {2000, 999}, {1200, 599}, {400, 199}},
      {{10000, 10}, {2000, 2}, {1200, 1}, {400, 1}},
      {{300, 200}, {300, 200}, {300, 200}, {300, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source.width << "x" << c.source.height);
    EXPECT_EQ(fitWithin(c.source, 2000), c.full);
    EXPECT_EQ(fitWithin(c.source, 1200), c.medium);
    EXPECT_EQ(fitWithin(c.source, 400), c.thumb);
    // The same sizes come out of the real decode, scale and encode.
    auto img = decodeImageBytes(fx::jpeg(c.source.width, c.source.height));
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->size(), c.source);
    int side[] = {2000, 1200, 400};
    Size want[] = {c.full, c.medium, c.thumb};
    for (int i = 0; i < 3; ++i) {
      auto jpeg = encodeJPEG(resizeImageMax(*img, side[i]), 85);
      ASSERT_TRUE(jpeg) << jpeg.error().message;
      auto got = fx::sizeOf(*jpeg);
      EXPECT_EQ((Size{got.width, got.height}), want[i]) << "max side " << side[i];
    }
  }
}

// An exact size with the linear kernel samples the 2 × 2 pixels around each
// output centre: a threefold shrink of a 0,0,255 pattern lands on the dark
// pixels and averages nothing in.
TEST(Image, ResizesToAnExactSizeWithoutAveraging) {
  const int w = 6, h = 3;
  std::vector<unsigned char> bgra(w * h * 4, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) bgra[(y * w + x) * 4 + c] = x % 3 == 2 ? 255 : 0;
  auto img = imageFromBGRA(bgra.data(), w, h, w * 4);
  ASSERT_TRUE(img) << img.error().message;
  auto small = resizeImageTo(*img, {2, 1}, Kernel::Linear);
  auto luma = lumaPixels(small);
  ASSERT_TRUE(luma) << luma.error().message;
  ASSERT_EQ(luma->size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>((*luma)[0]), 0);
  EXPECT_EQ(static_cast<unsigned char>((*luma)[1]), 0);

  // Sizes come out exactly, also through an encode; the same size is the image itself.
  auto photo = decodeImageBytes(fx::jpeg(1500, 1000));
  ASSERT_TRUE(photo);
  for (Size to : {Size{1200, 800}, Size{400, 267}, Size{267, 400}, Size{1, 1}}) {
    auto jpeg = encodeJPEG(resizeImageTo(*photo, to, Kernel::Linear), 84);
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    auto got = fx::sizeOf(*jpeg);
    EXPECT_EQ((Size{got.width, got.height}), to);
  }
  EXPECT_EQ(resizeImageTo(*photo, {1500, 1000}, Kernel::Linear).impl(), photo->impl());
  EXPECT_FALSE(encodeJPEG(resizeImageTo(*photo, {0, 10}, Kernel::Linear), 80));
}

TEST(Image, QualityChangesTheBytesAndIsChecked) {
  auto img = decodeImageBytes(fx::jpeg(300, 200, 0, true));
  ASSERT_TRUE(img);
  auto q88 = encodeJPEG(*img, 88), q82 = encodeJPEG(*img, 82);
  ASSERT_TRUE(q88 && q82);
  EXPECT_GT(q88->size(), q82->size());
  EXPECT_FALSE(encodeJPEG(*img, 0));
  EXPECT_FALSE(encodeJPEG(*img, 101));
  EXPECT_FALSE(encodeJPEG(Image(), 80));
}

// Left red, right blue, stored sideways with the EXIF orientation "rotate
// 90° clockwise to view": upright, the red half is on top.
TEST(Image, AppliesTheExifOrientation) {
  auto img = decodeImageBytes(fx::jpeg(80, 40, 6));
  ASSERT_TRUE(img) << img.error().message;
  EXPECT_EQ(img->size(), (Size{40, 80}));
  auto jpeg = encodeJPEG(*img, 90);
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(fx::isRed(fx::rgbAt(*jpeg, 20, 10)));
  EXPECT_TRUE(fx::isBlue(fx::rgbAt(*jpeg, 20, 70)));
  // The encoded bytes carry no orientation of their own to apply twice.
  EXPECT_EQ(fx::sizeOf(*jpeg), (fx::Dim{40, 80}));
}

TEST(Image, DecodesHeicAndPngWithTransparency) {
  auto heic = decodeImageBytes(fx::save(fx::twoTone(64, 48), ".heic"));
  ASSERT_TRUE(heic) << heic.error().message;
  EXPECT_EQ(heic->size(), (Size{64, 48}));
  auto heicJpeg = encodeJPEG(*heic, 90);
  ASSERT_TRUE(heicJpeg);
  EXPECT_TRUE(fx::isRed(fx::rgbAt(*heicJpeg, 8, 24)));
  EXPECT_TRUE(fx::isBlue(fx::rgbAt(*heicJpeg, 56, 24)));

  auto png = decodeImageBytes(fx::save(fx::twoTone(32, 32, true), ".png"));
  ASSERT_TRUE(png) << png.error().message;
  auto pngJpeg = encodeJPEG(*png, 90);
  ASSERT_TRUE(pngJpeg);
  EXPECT_TRUE(fx::isWhite(fx::rgbAt(*pngJpeg, 4, 4)));  // flattened onto white, not black
}

TEST(Image, RefusesBrokenAndOversizedImages) {
  std::string good = fx::jpeg(200, 100, 0, true);
  struct Case {
    std::string bytes;
    const char* why;
  };
  const Case cases[] = {
      {"", "empty"},
      {"not an image at all", "text"},
      {good.substr(0, good.size() / 2), "truncated JPEG"},
      {std::string("\0\0\0\x18" "ftypheic\0\0\0\0garbage", 24), "ISO media header without an image"},
  };
  for (const auto& c : cases) {
    auto img = decodeImageBytes(c.bytes);
    EXPECT_FALSE(img) << c.why;
  }
  // Every time: the error must not depend on which thread meets it.
  int passed = 0;
  for (int i = 0; i < 40; ++i) passed += decodeImageBytes(cases[2].bytes).has_value();
  EXPECT_EQ(passed, 0) << "a truncated JPEG decoded";
  // The pixel cap is read from the header: more than the cap fails with its kind.
  auto big = decodeImageBytes(good, 200 * 100 - 1);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().is(kTooManyPixels)) << big.error().message;
  EXPECT_TRUE(decodeImageBytes(good, 200 * 100));
}

TEST(Image, RotatesOnWhiteAndCrops) {
  auto img = decodeImageBytes(fx::jpeg(400, 300));
  ASSERT_TRUE(img);
  // A quarter turn clockwise: the red left half ends up on top.
  auto quarter = rotateOnWhite(*img, 90);
  ASSERT_TRUE(quarter) << quarter.error().message;
  EXPECT_EQ(quarter->size(), (Size{300, 400}));
  auto q = encodeJPEG(*quarter, 90);
  ASSERT_TRUE(q);
  EXPECT_TRUE(fx::isRed(fx::rgbAt(*q, 150, 20)));
  EXPECT_TRUE(fx::isBlue(fx::rgbAt(*q, 150, 380)));
  EXPECT_EQ(rotateOnWhite(*img, -270)->size(), (Size{300, 400}));
  EXPECT_EQ(rotateOnWhite(*img, 180)->size(), (Size{400, 300}));

  // Any other angle: a larger canvas with white corners.
  auto tilted = rotateOnWhite(*img, 30);
  ASSERT_TRUE(tilted) << tilted.error().message;
  EXPECT_GT(tilted->width(), 400);
  EXPECT_GT(tilted->height(), 300);
  auto t = encodeJPEG(*tilted, 90);
  ASSERT_TRUE(t);
  EXPECT_TRUE(fx::isWhite(fx::rgbAt(*t, 2, 2)));
  // Just short of a quarter turn goes the same way as the quarter turn.
  auto almost = encodeJPEG(*rotateOnWhite(*img, 89), 90);
  ASSERT_TRUE(almost);
  auto dim = fx::sizeOf(*almost);
  EXPECT_TRUE(fx::isRed(fx::rgbAt(*almost, dim.width / 2, dim.height / 4)));
  EXPECT_TRUE(fx::isBlue(fx::rgbAt(*almost, dim.width / 2, dim.height * 3 / 4)));

  auto left = cropImage(*quarter, 0, 0, 150, 400);
  ASSERT_TRUE(left) << left.error().message;
  EXPECT_EQ(left->size(), (Size{150, 400}));
  EXPECT_FALSE(cropImage(*img, 300, 0, 101, 10));
  EXPECT_FALSE(cropImage(*img, 0, 0, 0, 10));
}

TEST(Image, ReadsTheHeaderSizeWithoutDecoding) {
  auto s = headerSize(fx::jpeg(640, 480));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (Size{640, 480}));
  EXPECT_FALSE(headerSize("not an image"));
  EXPECT_FALSE(headerSize(""));
}

TEST(Image, TellsTheFormatFromTheFirstBytes) {
  const std::pair<std::string, Format> cases[] = {
      {fx::jpeg(8, 8), Format::JPEG},
      {fx::save(fx::twoTone(8, 8), ".png"), Format::PNG},
      {fx::save(fx::twoTone(8, 8), ".gif"), Format::GIF},
      {fx::save(fx::twoTone(8, 8), ".tif"), Format::TIFF},
      {fx::save(fx::twoTone(8, 8), ".webp"), Format::WebP},
      {std::string("BM") + std::string(40, '\0'), Format::BMP},
      {std::string("\0\0\0\x18"
                   "ftypheic\0\0\0\0",
                   16),
       Format::HEIF},
      {std::string("\0\0\0\x18"
                   "ftypmp42\0\0\0\0",
                   16),
       Format::Unknown},
      {"%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\n", Format::Unknown},
      {fx::kLargeSVG, Format::Unknown},
      {"", Format::Unknown},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(sniffFormat(bytes), want) << bytes.substr(0, 8);
}

// Refused before any pixel is decoded: no slot is taken, so these answer
// even while every slot is held.
TEST(Image, UploadsOfOtherFormatsOrTooManyPixelsAreRefusedFromTheHeader) {
  std::vector<DecodeSlot> held;
  held.reserve(kMaxConcurrentDecodes);
  for (int i = 0; i < kMaxConcurrentDecodes; ++i) held.push_back(acquireDecodeSlot().value());
  const std::string pdf =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 7200 7200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  for (const std::string& bytes : {pdf, std::string(fx::kLargeSVG)}) {
    auto img = decodeUpload(bytes, kPhotoMaxSide);
    ASSERT_FALSE(img);
    EXPECT_TRUE(img.error().is(kUnsupportedFormat)) << img.error().message;
  }
  auto big = decodeUpload(fx::greyPNG(10000, 10000), kPhotoMaxSide);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().is(kTooManyPixels)) << big.error().message;
  // A decode that needs a slot waits for one, then gives up.
  auto busy = decodeUpload(fx::jpeg(40, 20), kPhotoMaxSide, kMaxUploadPixels, std::chrono::milliseconds(20));
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is(kDecodeBusy)) << busy.error().message;
  held.pop_back();
  EXPECT_TRUE(decodeUpload(fx::jpeg(40, 20), kPhotoMaxSide, kMaxUploadPixels, std::chrono::milliseconds(20)));
}

TEST(Image, UploadsAreDecodedShrunkToTheLargestSideKept) {
  struct Case {
    std::string bytes;
    int maxSide;
    Size want;
  };
  const Case cases[] = {
      {fx::jpeg(3000, 1500, 0, true), 2000, {2000, 1000}},
      {fx::save(fx::twoTone(1000, 4000), ".png"), 1600, {400, 1600}},
      {fx::jpeg(640, 480), 2000, {640, 480}},    // never enlarged
      {fx::jpeg(400, 200, 6), 2000, {200, 400}},  // turned upright
  };
  for (const auto& c : cases) {
    auto img = decodeUpload(c.bytes, c.maxSide);
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->size(), c.want);
    auto jpeg = encodeJPEG(*img, 80);
    ASSERT_TRUE(jpeg) << jpeg.error().message;
  }
  const std::string whole = fx::jpeg(600, 300, 0, true);
  EXPECT_FALSE(decodeUpload(whole.substr(0, whole.size() / 2), 2000)) << "a truncated JPEG decoded";
  auto left = decodeUpload(fx::jpeg(3000, 1500), 2000);
  ASSERT_TRUE(left);
  auto jpeg = encodeJPEG(*left, 90);
  EXPECT_TRUE(fx::isRed(fx::rgbAt(*jpeg, 100, 500)));
  EXPECT_TRUE(fx::isBlue(fx::rgbAt(*jpeg, 1900, 500)));
}

}  // namespace
}  // namespace movantra::image
