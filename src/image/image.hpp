#pragma once
// Decoding, scaling and JPEG encoding of uploaded images (libvips behind a
// small value type), shared by the car photos, the document intake and the
// page rendering of scans.
//
//   auto img = image::decodeImageBytes(bytes);          // EXIF orientation applied
//   if (!img) return badImage(img.error());
//   auto full = image::encodeJPEG(image::resizeImageMax(*img, 2000), 88);
//
// A decoded image holds its pixels in memory as 8-bit sRGB without alpha
// (transparency is flattened onto white), so that several sizes can be
// scaled from one decode. Scaled images are computed when encoded.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/duration.hpp"
#include "core/error.hpp"

namespace movantra::image {

// The largest decoded image accepted, in pixels (width × height).
inline constexpr std::int64_t kMaxPixels = 100'000'000;
// Kind of the error of an image whose header names more pixels than allowed.
inline constexpr std::string_view kTooManyPixels = "too_many_pixels";

// The largest uploaded image accepted, in pixels, and the kinds of the
// errors of decodeUpload: a format other than the raster ones named at
// decodeImageBytes, and no decode slot free within the wait.
inline constexpr std::int64_t kMaxUploadPixels = 50'000'000;
inline constexpr std::string_view kUnsupportedFormat = "unsupported_format";
inline constexpr std::string_view kDecodeBusy = "decode_busy";
// Decodes of uploads and renders of PDF pages running at once, and how long
// a further one waits for a slot.
inline constexpr int kMaxConcurrentDecodes = 2;
inline constexpr Duration kDecodeWait = std::chrono::seconds(20);
// The largest side an upload is decoded to: car photos and document scans.
inline constexpr int kPhotoMaxSide = 2000;
inline constexpr int kScanMaxSide = 1600;

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

class Image {
 public:
  Image() = default;
  int width() const;
  int height() const;
  Size size() const { return {width(), height()}; }
  bool empty() const { return !impl_; }

  struct Impl;
  explicit Image(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// Decodes JPEG, PNG, GIF, BMP, TIFF, WebP and HEIC (the loaders libvips
// has), applies the EXIF orientation and reads the pixels into memory. When
// the loaders fail and the bytes look like an ISO media file ("ftyp" at
// offset 4), it tries the HEIF loader by name. An image whose header names
// more than maxPixels pixels fails with kTooManyPixels before any pixel is
// decoded. Otherwise fails with the first decoder's error.
Result<Image> decodeImageBytes(std::string_view data, std::int64_t maxPixels = kMaxPixels);

// The raster format the first bytes name: JPEG, PNG, GIF, BMP, TIFF, WebP
// or HEIF (an ISO media file of a HEIF brand); Unknown for anything else
// (PDF, SVG and the rest libvips could load).
enum class Format { Unknown, JPEG, PNG, GIF, BMP, TIFF, WebP, HEIF };
Format sniffFormat(std::string_view data);

// One slot of the process's decodes (kMaxConcurrentDecodes at once), held
// while it lives.
class DecodeSlot {
 public:
  DecodeSlot() = default;
  DecodeSlot(DecodeSlot&& o) noexcept : held_(std::exchange(o.held_, false)) {}
  DecodeSlot& operator=(DecodeSlot&&) = delete;
  ~DecodeSlot();

 private:
  friend Result<DecodeSlot> acquireDecodeSlot(Duration wait);
  bool held_ = false;
};
// A slot, waiting up to wait for one; past it fails with kDecodeBusy.
Result<DecodeSlot> acquireDecodeSlot(Duration wait = kDecodeWait);

// The one way in for an uploaded image: the format told from the first
// bytes must be one sniffFormat names (else kUnsupportedFormat), the header's
// width × height at most maxPixels (else kTooManyPixels), both before any
// pixel is decoded; then, in a decode slot (else kDecodeBusy), the image is
// decoded shrunk on load to fit maxSide, read sequentially, so that memory
// follows the output size. The result is as decodeImageBytes gives it.
Result<Image> decodeUpload(std::string_view data, int maxSide, std::int64_t maxPixels = kMaxUploadPixels,
                           Duration wait = kDecodeWait);

// The size of an image of size s scaled to fit maxSide: s itself when both
// sides fit, else each side × min(maxSide / w, maxSide / h), truncated and
// at least 1.
Size fitWithin(Size s, int maxSide);

// The image scaled to fitWithin(img.size(), maxSide) with the Catmull-Rom
// cubic kernel; img itself when it already fits. A scaling that cannot be
// set up surfaces as the error of encodeJPEG.
Image resizeImageMax(const Image& img, int maxSide);

// How resizeImageTo samples: Linear interpolates the 2 × 2 source pixels
// around each output pixel's centre, Cubic is Catmull-Rom.
enum class Kernel { Linear, Cubic };

// The image scaled to exactly `to` (each side at least 1) with the kernel;
// img itself when it already has that size.
Image resizeImageTo(const Image& img, Size to, Kernel kernel);

// The JPEG bytes of the image at quality 1 to 100, without metadata.
Result<std::string> encodeJPEG(const Image& img, int quality);

// The width and height an encoded image declares in its header, before the
// EXIF orientation; no pixel is decoded.
Result<Size> headerSize(std::string_view data);

// The image turned about its centre by degrees, clockwise for a positive
// angle, on a canvas just large enough for the turned image; the uncovered
// corners are opaque white. Quarter turns are exact.
Result<Image> rotateOnWhite(const Image& img, double degrees);

// The rectangle of w×h pixels at (x, y); it must lie inside the image.
Result<Image> cropImage(const Image& img, int x, int y, int w, int h);

// An image from 8-bit pixels in memory, four bytes per pixel in the order
// blue, green, red, alpha (premultiplied or opaque), rows of stride bytes;
// alpha is flattened onto white. The pixels are copied.
Result<Image> imageFromBGRA(const unsigned char* data, int width, int height, int stride);

// The image's luminance, one byte per pixel, rows of width() bytes.
Result<std::string> lumaPixels(const Image& img);

// The image's pixels as one native 32-bit word each, 0xAARRGGBB with alpha
// 0xff, rows of width() words: the layout of an ARGB32 cairo surface.
Result<std::vector<std::uint32_t>> argb32Pixels(const Image& img);

}  // namespace movantra::image
