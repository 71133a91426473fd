/*
 * Decodes, measures, scales, turns, crops and encodes pictures through libvips, which is loaded
 * and started on first need. Decoding reads the header, checks the pixel count and ends with
 * 8-bit, three-band sRGB pixels in memory, from which the later operations work. Inside an
 * operation one owned reference is replaced by the next as each step succeeds. Failures come back
 * as a Result, except that the two resize functions return an Image carrying the error text, which
 * the next function returning a Result reports. Uploads also share a limited number of decode
 * slots across threads.
 */
#include "image/image.hpp"

#include <fmt/format.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include "image/vips_lazy.hpp"

namespace movantra::image {

lazylib::Library& vipsLibrary() {
  static lazylib::Library lib("libvips", {"libvips.so.42"});
  return lib;
}

// Holds either an image or the text of a failure. It takes over the reference it is given and
// drops it when the last shared_ptr to it goes; copying is forbidden because two owners would drop
// the same reference twice.
struct Image::Impl {
  explicit Impl(VipsImage* i) : img(i) {}
  Impl(std::string e) : error(std::move(e)) {}
  ~Impl() {
    if (img) g_object_unref(img);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  VipsImage* img = nullptr;
  std::string error;  // set instead of img when a scaling could not be set up
};

namespace {

// Starts libvips once per process. The operation cache stays off: every
// image is used once, and cached pixels of uploads would only hold memory.
bool ensureVips() {
  // The static runs this once, even when several threads arrive together. A failure is remembered
  // as well: later calls return false without another attempt.
  static bool ok = [] {
    if (!lazylib::gobjectLibrary().load() || !vipsLibrary().load()) return false;
    if (VIPS_INIT("movantra") != 0) return false;
    vips_cache_set_max(0);
    vips_leak_set(FALSE);
    // One worker thread per pipeline: with several, a decoder error met by
    // one of them was at times lost, and a truncated file passed as an image
    // with grey rows. The images here are single photos and scans.
    vips_concurrency_set(1);
    return true;
  }();
  return ok;
}

// libvips keeps its messages in one buffer per process; take them out.
std::string vipsError(std::string_view fallback) {
  // Copied before the clear, which empties the buffer. Only the first line is kept, so "a\nb\n"
  // becomes "a", and a buffer with nothing but line ends gives the fallback.
  std::string msg = vips_error_buffer();
  vips_error_clear();
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  if (auto nl = msg.find('\n'); nl != std::string::npos) msg.resize(nl);
  return msg.empty() ? std::string(fallback) : msg;
}

// Owns one reference of a VipsImage.
struct Ref {
  VipsImage* p = nullptr;
  Ref() = default;
  explicit Ref(VipsImage* i) : p(i) {}
  Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  // Drops the old reference before taking the new one; the self test keeps a move onto itself from
  // dropping the image it should keep.
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset();
      p = std::exchange(o.p, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (p) g_object_unref(p);
    p = nullptr;
  }
  // Hands the reference to the caller, who must now drop it; the destructor then finds null and
  // does nothing.
  VipsImage* release() { return std::exchange(p, nullptr); }
};

// Twelve bytes are required so that callers can also read the four-byte brand that follows "ftyp"
// at offset 8.
bool looksLikeISOMedia(std::string_view data) { return data.size() > 11 && data.substr(4, 4) == "ftyp"; }

// The returned image reads from data without copying it, so data has to stay alive until the
// pixels have been copied to memory or the image is dropped.
Result<Ref> loadHeader(std::string_view data) {
  // The loaders read the header now and the pixels on demand; decoder errors
  // (a truncated file, a corrupt stream) fail the load instead of leaving
  // grey pixels behind.
  VipsImage* img = vips_image_new_from_buffer(data.data(), data.size(), "", "access", VIPS_ACCESS_RANDOM, "fail_on",
                                              VIPS_FAIL_ON_ERROR, nullptr);
  if (img) return Ref(img);
  // Taken out before the second attempt, so that the reported error is the one of the general
  // loader and not that of the HEIF loader tried below.
  std::string first = vipsError("image: unknown format");
  if (looksLikeISOMedia(data)) {
    VipsImage* heif = nullptr;
    if (vips_heifload_buffer(const_cast<char*>(data.data()), data.size(), &heif, "fail_on", VIPS_FAIL_ON_ERROR,
                             nullptr) == 0)
      return Ref(heif);
    // Without this the message of the failed retry would stay in the buffer and turn up in the
    // text of some later error.
    vips_error_clear();
  }
  return fail("image: decode: {}", first);
}

// One step of the pipeline: out replaces cur when the step succeeded.
template <class F>
Result<void> step(Ref& cur, std::string_view what, F&& f) {
  // The callback only borrows the input and returns a new reference in out. Replacing cur drops
  // our hold on the input, which is fine because a libvips output keeps its own references to what
  // it reads. On failure cur is unchanged.
  VipsImage* out = nullptr;
  if (f(cur.p, &out) != 0) return fail("image: {}: {}", what, vipsError("failed"));
  cur = Ref(out);
  return ok();
}

}  // namespace

// An Image that is empty or carries an error has size 0 × 0.
int Image::width() const { return impl_ && impl_->img ? vips_image_get_width(impl_->img) : 0; }
int Image::height() const { return impl_ && impl_->img ? vips_image_get_height(impl_->img) : 0; }

namespace {

Result<void> checkPixels(VipsImage* img, std::int64_t maxPixels) {
  // 64-bit, because the product can exceed an int: 50000 × 50000 is 2,500,000,000. A count equal
  // to the limit still passes. Both sides come from the header, so no pixel is decoded for this.
  std::int64_t w = vips_image_get_width(img), h = vips_image_get_height(img);
  if (w * h > maxPixels)
    return failKind(std::string(kTooManyPixels), "image: {}×{} pixels is more than {}", w, h, maxPixels);
  return ok();
}

// The loaded (and turned upright) image as 8-bit sRGB without alpha, its
// pixels read into memory.
Result<Image> toSRGBInMemory(Ref cur) {
  // Colours to sRGB: through the embedded profile when there is one (wide
  // gamut phone photos), else by the image's own interpretation.
  if (vips_image_get_typeof(cur.p, VIPS_META_ICC_NAME)) {
    VipsImage* out = nullptr;
    if (vips_icc_transform(cur.p, &out, "srgb", nullptr) == 0) cur = Ref(out);
    else vips_error_clear();  // an unusable profile: keep the pixels as they are
  }
  // Catches grey, CMYK and other pictures that are not yet sRGB. The steps after this one rely on
  // the first three bands being red, green and blue.
  if (vips_image_guess_interpretation(cur.p) != VIPS_INTERPRETATION_sRGB || cur.p->Bands < 3) {
    if (auto r = step(cur, "colourspace",
                      [](VipsImage* in, VipsImage** out) {
                        return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
                      });
        !r)
      return std::unexpected(r.error());
  }
  if (vips_image_hasalpha(cur.p)) {
    if (auto r = step(cur, "flatten",
                      [](VipsImage* in, VipsImage** out) {
                        // Transparent parts become white; vips_flatten would use black by default.
                        // The array holds a copy of the three values, and our reference to it is
                        // dropped after the call whether that succeeded or not.
                        double white[] = {255, 255, 255};
                        VipsArrayDouble* bg = vips_array_double_new(white, 3);
                        int rc = vips_flatten(in, out, "background", bg, nullptr);
                        vips_area_unref(VIPS_AREA(bg));
                        return rc;
                      });
        !r)
      return std::unexpected(r.error());
  }
  // Bands beyond the third can remain even after the alpha band is gone; encoding and pixel access
  // expect three.
  if (cur.p->Bands > 3) {
    if (auto r = step(cur, "bands", [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 3, nullptr); });
        !r)
      return std::unexpected(r.error());
  }
  if (vips_image_get_format(cur.p) != VIPS_FORMAT_UCHAR) {
    if (auto r = step(cur, "cast", [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
        !r)
      return std::unexpected(r.error());
  }
  // Decode now, once: every size is scaled from these pixels.
  VipsImage* mem = vips_image_copy_memory(cur.p);
  // The steps above only describe work, so damaged pixel data may first show up here. After the
  // copy the image no longer needs the encoded input.
  if (!mem) return fail("image: decode: {}", vipsError("failed"));
  return Image(std::make_shared<Image::Impl>(mem));
}

// Counts the decodes that are running. inUse is read and written only with mu held.
struct DecodeSlots {
  std::mutex mu;
  std::condition_variable freed;
  int inUse = 0;
};

DecodeSlots& decodeSlots() {
  static DecodeSlots& s = *new DecodeSlots;  // never destroyed: a slot may go after exit starts
  return s;
}

// Compares the main brand alone; a file that lists one of these only among its compatible brands
// is not recognised.
bool isHEIFBrand(std::string_view brand) {
  for (std::string_view b : {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1", "avif"})
    if (brand == b) return true;
  return false;
}

}  // namespace

// Decodes at full size, without the format check and the decode slot of decodeUpload. The pixel
// limit is tested before any step that leads to decoding.
Result<Image> decodeImageBytes(std::string_view data, std::int64_t maxPixels) {
  if (!ensureVips()) return fail("image: libvips could not be started");
  if (data.empty()) return fail("image: decode: no data");
  auto loaded = MOVANTRA_TRY(loadHeader(data));
  Ref cur = std::move(loaded);
  MOVANTRA_TRY(checkPixels(cur.p, maxPixels));
  // The turn has to go into the pixels, since encodeJPEG strips the metadata that holds the
  // orientation.
  if (auto r = step(cur, "autorotate", [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); });
      !r)
    return std::unexpected(r.error());
  return toSRGBInMemory(std::move(cur));
}

Format sniffFormat(std::string_view d) {
  if (d.starts_with("\xFF\xD8\xFF")) return Format::JPEG;
  if (d.starts_with("\x89PNG\r\n\x1A\n")) return Format::PNG;
  if (d.starts_with("GIF87a") || d.starts_with("GIF89a")) return Format::GIF;
  if (d.size() >= 26 && d.starts_with("BM")) return Format::BMP;
  // The explicit length matters: both signatures contain a zero byte, at which a plain literal
  // would end, leaving "MM" to match far too much.
  if (d.starts_with(std::string_view("II*\0", 4)) || d.starts_with(std::string_view("MM\0*", 4))) return Format::TIFF;
  // Bytes 4 to 7 hold the length of the RIFF data and differ from file to file, so they are
  // skipped.
  if (d.size() >= 12 && d.starts_with("RIFF") && d.substr(8, 4) == "WEBP") return Format::WebP;
  if (looksLikeISOMedia(d) && isHEIFBrand(d.substr(8, 4))) return Format::HEIF;
  return Format::Unknown;
}

// Gives the slot back. The count drops under the lock, and the notification follows after
// unlocking, so the woken thread does not run straight into a held mutex.
DecodeSlot::~DecodeSlot() {
  if (!held_) return;
  auto& s = decodeSlots();
  {
    std::lock_guard lock(s.mu);
    --s.inUse;
  }
  s.freed.notify_one();
}

Result<DecodeSlot> acquireDecodeSlot(Duration wait) {
  auto& s = decodeSlots();
  std::unique_lock lock(s.mu);
  // Returns at once when a slot is free, and tests again after each wake-up, so a spurious one
  // does no harm. Running out of time yields the kDecodeBusy kind, which callers can tell from a
  // broken image.
  if (!s.freed.wait_for(lock, wait, [&] { return s.inUse < kMaxConcurrentDecodes; }))
    return failKind(std::string(kDecodeBusy), "image: no decode slot free within {}", formatDuration(wait));
  // Still under the lock that covered the test, so two threads cannot both take the last slot.
  ++s.inUse;
  DecodeSlot slot;
  slot.held_ = true;
  return slot;
}

// The cheap checks come first: signature, header and pixel count are settled before waiting, so a
// refused file never takes up a slot. The header image is dropped at the end of its block.
Result<Image> decodeUpload(std::string_view data, int maxSide, std::int64_t maxPixels, Duration wait) {
  if (!ensureVips()) return fail("image: libvips could not be started");
  if (data.empty()) return fail("image: decode: no data");
  if (sniffFormat(data) == Format::Unknown)
    return failKind(std::string(kUnsupportedFormat), "image: decode: not a supported image format");
  {
    auto header = MOVANTRA_TRY(loadHeader(data));
    MOVANTRA_TRY(checkPixels(header.p, maxPixels));
  }
  // Held until the function returns, which includes the copy to memory in toSRGBInMemory, where
  // decoding may still be going on.
  auto slot = MOVANTRA_TRY(acquireDecodeSlot(wait));
  // Shrinks on load where the loader can (JPEG, WebP, HEIF) and streams the
  // rest through the reduction; the result is turned upright.
  VipsImage* out = nullptr;
  // Fits the picture into a square of maxSide and never enlarges it: 4000 × 3000 with 1000 gives
  // 1000 × 750. A maxSide below 1 counts as 1. The option string passes the strict error handling
  // on to the loader.
  if (vips_thumbnail_buffer(const_cast<char*>(data.data()), data.size(), &out, std::max(1, maxSide), "height",
                            std::max(1, maxSide), "size", VIPS_SIZE_DOWN, "option_string", "fail_on=error",
                            nullptr) != 0)
    return fail("image: decode: {}", vipsError("failed"));
  return toSRGBInMemory(Ref(out));
}

// The smaller ratio decides, so both sides fit. Results are cut, not rounded: 1000 × 333 into 500
// has scale 0.5 and gives 500 × 166. A side never drops below 1: 1000 × 2 into 100 gives 100 × 1.
Size fitWithin(Size s, int maxSide) {
  if (s.width <= maxSide && s.height <= maxSide) return s;
  double scale = std::min(double(maxSide) / s.width, double(maxSide) / s.height);
  return {std::max(1, int(std::trunc(s.width * scale))), std::max(1, int(std::trunc(s.height * scale)))};
}

Image resizeImageMax(const Image& img, int maxSide) {
  // An image that already carries an error passes through, so the first failure is the one
  // reported in the end.
  if (img.empty() || !img.impl()->img) return img;
  Size from = img.size();
  Size to = fitWithin(from, maxSide);
  if (to == from) return img;
  VipsImage* out = nullptr;
  // Scales by the exact ratios of the target size, so libvips's own rounding
  // of the output size lands on the truncated size.
  if (vips_resize(img.impl()->img, &out, double(to.width) / from.width, "vscale", double(to.height) / from.height,
                  "kernel", VIPS_KERNEL_CUBIC, nullptr) != 0)
    return Image(std::make_shared<Image::Impl>(fmt::format("image: resize: {}", vipsError("failed"))));
  Ref scaled(out);
  if (vips_image_get_width(out) != to.width || vips_image_get_height(out) != to.height) {
    // A rounding off by one pixel: cut or pad to the exact size.
    VipsImage* exact = nullptr;
    if (vips_gravity(out, &exact, VIPS_COMPASS_DIRECTION_NORTH_WEST, to.width, to.height, "extend",
                     VIPS_EXTEND_COPY, nullptr) != 0)
      return Image(std::make_shared<Image::Impl>(fmt::format("image: resize: {}", vipsError("failed"))));
    scaled = Ref(exact);
  }
  // What is stored is still a pipeline over the source; its pixels are computed when a later call
  // reads them, and an error in that work appears there.
  return Image(std::make_shared<Image::Impl>(scaled.release()));
}

// Reaches exactly the given size. Width and height have separate ratios, so the picture is
// stretched when the proportions differ.
Image resizeImageTo(const Image& img, Size to, Kernel kernel) {
  if (img.empty() || !img.impl()->img) return img;
  Size from = img.size();
  if (to == from) return img;
  // Also keeps the ratios below from dividing by zero.
  if (to.width < 1 || to.height < 1 || from.width < 1 || from.height < 1)
    return Image(std::make_shared<Image::Impl>(fmt::format("image: resize: bad size {}x{}", to.width, to.height)));
  VipsImage* out = nullptr;
  double sx = double(to.width) / from.width, sy = double(to.height) / from.height;
  if (kernel == Kernel::Linear) {
    // A plain affine map with the bilinear interpolator: each output pixel
    // centre samples the 2 × 2 source pixels around it, with no box
    // averaging when shrinking; the centres of both grids line up.
    VipsArrayInt* area = vips_array_int_newv(4, 0, 0, to.width, to.height);
    // An output index x reads the source at (x + 0.5) / sx - 0.5. At half width, pixel 0 reads
    // position 0.5, midway between source pixels 0 and 1. The output area fixes the size, so no
    // rounding is involved.
    int rc = vips_affine(img.impl()->img, &out, sx, 0.0, 0.0, sy, "interpolate", vips_interpolate_bilinear_static(),
                         "oarea", area, "idx", 0.5, "idy", 0.5, "odx", -0.5, "ody", -0.5, "extend",
                         VIPS_EXTEND_COPY, nullptr);
    vips_area_unref(VIPS_AREA(area));
    if (rc != 0)
      return Image(std::make_shared<Image::Impl>(fmt::format("image: resize: {}", vipsError("failed"))));
  } else if (vips_resize(img.impl()->img, &out, sx, "vscale", sy, "kernel", VIPS_KERNEL_CUBIC, nullptr) != 0) {
    return Image(std::make_shared<Image::Impl>(fmt::format("image: resize: {}", vipsError("failed"))));
  }
  Ref scaled(out);
  if (vips_image_get_width(out) != to.width || vips_image_get_height(out) != to.height) {
    VipsImage* exact = nullptr;
    // Repeats the edge pixels where a row or column is missing, instead of adding a black line.
    if (vips_gravity(out, &exact, VIPS_COMPASS_DIRECTION_NORTH_WEST, to.width, to.height, "extend",
                     VIPS_EXTEND_COPY, nullptr) != 0)
      return Image(std::make_shared<Image::Impl>(fmt::format("image: resize: {}", vipsError("failed"))));
    scaled = Ref(exact);
  }
  return Image(std::make_shared<Image::Impl>(scaled.release()));
}

Result<std::string> encodeJPEG(const Image& img, int quality) {
  if (img.empty()) return fail("image: encode: no image");
  // Reports a failure recorded by an earlier resize. The text goes in as an argument because
  // braces in it must not be read as format fields.
  if (!img.impl()->img) return fail("{}", img.impl()->error);
  if (quality < 1 || quality > 100) return fail("image: encode: quality {} outside 1 to 100", quality);
  void* buf = nullptr;
  size_t len = 0;
  // Runs any pipeline still pending, so scaling errors can surface here. The buffer belongs to
  // GLib: it is copied and then freed with g_free.
  if (vips_jpegsave_buffer(img.impl()->img, &buf, &len, "Q", quality, "strip", TRUE, nullptr) != 0)
    return fail("image: encode: {}", vipsError("failed"));
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// Gives the size as stored, before any orientation is applied. A photo marked for a quarter turn
// may report 4000 × 3000 where decodeImageBytes returns 3000 × 4000.
Result<Size> headerSize(std::string_view data) {
  if (!ensureVips()) return fail("image: libvips could not be started");
  if (data.empty()) return fail("image: header: no data");
  auto loaded = MOVANTRA_TRY(loadHeader(data));
  return Size{vips_image_get_width(loaded.p), vips_image_get_height(loaded.p)};
}

namespace {

// The common entry check of the operations below: it turns an empty image or a recorded resize
// failure into an error, so that they can use the image pointer directly.
Result<Image> held(const Image& img, std::string_view what) {
  if (img.empty()) return fail("image: {}: no image", what);
  if (!img.impl()->img) return fail("{}", img.impl()->error);
  return img;
}

// Computes the pixels now, so that an error belongs to the operation that caused it and later
// reads do not repeat the work.
Result<Image> inMemory(Ref cur, std::string_view what) {
  VipsImage* mem = vips_image_copy_memory(cur.p);
  if (!mem) return fail("image: {}: {}", what, vipsError("failed"));
  return Image(std::make_shared<Image::Impl>(mem));
}

}  // namespace

Result<Image> rotateOnWhite(const Image& img, double degrees) {
  auto in = held(img, "rotate");
  if (!in) return in;
  // fmod keeps the sign, so a negative turn is moved up: -90 becomes 270, while 450 becomes 90.
  double turn = std::fmod(degrees, 360.0);
  if (turn < 0) turn += 360.0;
  Ref cur(img.impl()->img);
  // Ref drops one reference at its end, but this one belongs to the caller's image; the extra
  // reference balances that.
  g_object_ref(cur.p);
  if (turn == 0) return img;
  // Quarter turns only move pixels, so they stay sharp and leave no corners to fill. An angle such
  // as 90.5 takes the interpolating path below.
  if (turn == 90 || turn == 180 || turn == 270) {
    VipsAngle a = turn == 90 ? VIPS_ANGLE_D90 : turn == 180 ? VIPS_ANGLE_D180 : VIPS_ANGLE_D270;
    if (auto r = step(cur, "rotate", [a](VipsImage* i, VipsImage** o) { return vips_rot(i, o, a, nullptr); }); !r)
      return std::unexpected(r.error());
    return inMemory(std::move(cur), "rotate");
  }
  // vips_rotate turns clockwise for a positive angle (y points down) and
  // sizes the output to the turned bounding box.
  if (auto r = step(cur, "rotate",
                    [turn](VipsImage* i, VipsImage** o) {
                      double white[] = {255, 255, 255};
                      VipsArrayDouble* bg = vips_array_double_new(white, 3);
                      int rc = vips_rotate(i, o, turn, "background", bg, nullptr);
                      vips_area_unref(VIPS_AREA(bg));
                      return rc;
                    });
      !r)
    return std::unexpected(r.error());
  if (vips_image_get_format(cur.p) != VIPS_FORMAT_UCHAR) {
    if (auto r = step(cur, "cast", [](VipsImage* i, VipsImage** o) { return vips_cast_uchar(i, o, nullptr); }); !r)
      return std::unexpected(r.error());
  }
  return inMemory(std::move(cur), "rotate");
}

Result<Image> cropImage(const Image& img, int x, int y, int w, int h) {
  auto in = held(img, "crop");
  if (!in) return in;
  // The area may touch the edge: in a width of 100, x 60 with w 40 passes and w 41 fails. Nothing
  // is clipped to fit.
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > img.width() || y + h > img.height())
    return fail("image: crop: {}x{} at {},{} outside {}x{}", w, h, x, y, img.width(), img.height());
  Ref cur(img.impl()->img);
  g_object_ref(cur.p);
  if (auto r = step(cur, "crop",
                    [&](VipsImage* i, VipsImage** o) { return vips_extract_area(i, o, x, y, w, h, nullptr); });
      !r)
    return std::unexpected(r.error());
  return inMemory(std::move(cur), "crop");
}

Result<Image> imageFromBGRA(const unsigned char* data, int width, int height, int stride) {
  if (!ensureVips()) return fail("image: libvips could not be started");
  // The stride is in bytes and may be larger than width * 4 when rows are padded; the packed copy
  // below drops the padding.
  if (!data || width <= 0 || height <= 0 || stride < width * 4) return fail("image: pixels: bad dimensions");
  std::string rgb(std::size_t(width) * std::size_t(height) * 3, '\0');
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = data + std::size_t(y) * std::size_t(stride);
    char* out = rgb.data() + std::size_t(y) * std::size_t(width) * 3;
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = row + std::size_t(x) * 4;
      // Premultiplied colour over white: c + (255 - a).
      int a = p[3];
      // Red is byte 2 of the source and goes first. With alpha 128 a stored 100 becomes 100 + 127
      // = 227, and a fully transparent 0 becomes 255. The cap covers colours larger than their
      // alpha.
      out[x * 3 + 0] = char(std::min(255, p[2] + 255 - a));
      out[x * 3 + 1] = char(std::min(255, p[1] + 255 - a));
      out[x * 3 + 2] = char(std::min(255, p[0] + 255 - a));
    }
  }
  // The copying variant is needed because rgb goes away when the function returns.
  VipsImage* img = vips_image_new_from_memory_copy(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  if (!img) return fail("image: pixels: {}", vipsError("failed"));
  img->Type = VIPS_INTERPRETATION_sRGB;
  return Image(std::make_shared<Image::Impl>(img));
}

}  // namespace movantra::image

namespace movantra::image {

// Returns one brightness byte per pixel, row after row without padding, so the text is width ×
// height bytes long and may contain zeros.
Result<std::string> lumaPixels(const Image& img) {
  MOVANTRA_TRY(held(img, "luma"));
  Ref grey;
  // Writing straight into the pointer of a Ref works only while it is empty, since an image
  // already there would not be dropped.
  if (vips_colourspace(img.impl()->img, &grey.p, VIPS_INTERPRETATION_B_W, nullptr) != 0)
    return fail("image: luma: {}", vipsError("failed"));
  Ref band;
  if (vips_extract_band(grey.p, &band.p, 0, nullptr) != 0) return fail("image: luma: {}", vipsError("failed"));
  Ref bytes;
  if (vips_cast_uchar(band.p, &bytes.p, nullptr) != 0) return fail("image: luma: {}", vipsError("failed"));
  size_t len = 0;
  void* mem = vips_image_write_to_memory(bytes.p, &len);
  if (!mem) return fail("image: luma: {}", vipsError("failed"));
  std::string out(static_cast<const char*>(mem), len);
  g_free(mem);
  return out;
}

// Returns one number per pixel, row by row, with alpha in the top byte fixed at 255. The image is
// first brought to three 8-bit sRGB bands if it is not in that form already.
Result<std::vector<std::uint32_t>> argb32Pixels(const Image& img) {
  MOVANTRA_TRY(held(img, "argb32"));
  Ref cur(img.impl()->img);
  g_object_ref(cur.p);
  if (cur.p->Type != VIPS_INTERPRETATION_sRGB || cur.p->Bands < 3) {
    Ref srgb;
    if (vips_colourspace(cur.p, &srgb.p, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
      return fail("image: argb32: {}", vipsError("failed"));
    cur = std::move(srgb);
  }
  if (cur.p->Bands > 3) {
    Ref three;
    if (vips_extract_band(cur.p, &three.p, 0, "n", 3, nullptr) != 0)
      return fail("image: argb32: {}", vipsError("failed"));
    cur = std::move(three);
  }
  if (cur.p->BandFmt != VIPS_FORMAT_UCHAR) {
    Ref bytes;
    if (vips_cast_uchar(cur.p, &bytes.p, nullptr) != 0) return fail("image: argb32: {}", vipsError("failed"));
    cur = std::move(bytes);
  }
  size_t len = 0;
  void* mem = vips_image_write_to_memory(cur.p, &len);
  if (!mem) return fail("image: argb32: {}", vipsError("failed"));
  const auto* rgb = static_cast<const unsigned char*>(mem);
  const size_t n = size_t(vips_image_get_width(cur.p)) * size_t(vips_image_get_height(cur.p));
  std::vector<std::uint32_t> out;
  // Guards the loop against reading past the buffer; when it is too short, out stays empty and
  // becomes the error below.
  if (len >= n * 3) {
    out.resize(n);
    // Red 255, green 128 and blue 0 become 0xFFFF8000.
    for (size_t i = 0; i < n; ++i)
      out[i] = 0xff000000u | (std::uint32_t(rgb[i * 3]) << 16) | (std::uint32_t(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2];
  }
  // Freed before the check, so the error return does not leak the buffer.
  g_free(mem);
  if (out.empty()) return fail("image: argb32: short pixel buffer");
  return out;
}

}  // namespace movantra::image
