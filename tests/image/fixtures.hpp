#pragma once
// Test images made with libvips at run time: a two-tone picture in any
// format (optionally with an EXIF orientation or transparency), and readers
// of the size and the colour of a pixel of encoded bytes.
#include <vips/vips.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The HEVC encoder behind HEIC saving keeps one allocation for the life
// of the process; it is the library's, not a leak of ours.
// A test that needs more suppressions defines MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
// and lists this one in its own.
#ifndef MOVANTRA_TEST_OWN_LSAN_SUPPRESSIONS
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }
#endif

namespace movantra::testing::images {

inline void startVips() {
  static const bool started = VIPS_INIT("movantra-test") == 0;
  if (!started) throw std::runtime_error("libvips did not start");
}

// w×h pixels, the left half red and the right half blue; with alpha, the
// whole picture fully transparent. Detail noise keeps JPEG sizes realistic.
inline VipsImage* twoTone(int w, int h, bool alpha = false, bool noise = false) {
  startVips();
  const int bands = alpha ? 4 : 3;
  std::vector<uint8_t> px(size_t(w) * size_t(h) * size_t(bands));
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * size_t(bands)];
      bool left = x < w / 2;
      int n = 0;
      if (noise) {
        seed = seed * 1664525u + 1013904223u;
        n = int(seed >> 28) - 8;
      }
      p[0] = uint8_t(left ? 230 + n : 10 + n);
      p[1] = uint8_t(20 + n);
      p[2] = uint8_t(left ? 10 + n : 230 + n);
      if (alpha) p[3] = 0;
    }
  VipsImage* img = vips_image_new_from_memory_copy(px.data(), px.size(), w, h, bands, VIPS_FORMAT_UCHAR);
  if (!img) throw std::runtime_error(vips_error_buffer());
  return img;
}

// Encodes img by a file suffix such as ".jpg[Q=90]", ".png", ".heic"; takes
// the image's reference.
inline std::string save(VipsImage* img, const char* suffix) {
  void* buf = nullptr;
  size_t len = 0;
  int rc = vips_image_write_to_buffer(img, suffix, &buf, &len, nullptr);
  g_object_unref(img);
  if (rc != 0) throw std::runtime_error(vips_error_buffer());
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

inline std::string jpeg(int w, int h, int orientation = 0, bool noise = false) {
  VipsImage* img = twoTone(w, h, false, noise);
  if (orientation) vips_image_set_int(img, "orientation", orientation);
  return save(img, ".jpg[Q=90]");
}

struct Dim {
  int width = 0, height = 0;
  friend bool operator==(const Dim&, const Dim&) = default;
};

inline Dim sizeOf(std::string_view bytes) {
  startVips();
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!img) throw std::runtime_error(vips_error_buffer());
  Dim d{vips_image_get_width(img), vips_image_get_height(img)};
  g_object_unref(img);
  return d;
}

inline std::array<int, 3> rgbAt(std::string_view bytes, int x, int y) {
  startVips();
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!img) throw std::runtime_error(vips_error_buffer());
  double* v = nullptr;
  int n = 0;
  int rc = vips_getpoint(img, &v, &n, x, y, nullptr);
  g_object_unref(img);
  if (rc != 0 || n < 3) throw std::runtime_error("getpoint failed");
  std::array<int, 3> out{int(v[0]), int(v[1]), int(v[2])};
  g_free(v);
  return out;
}

// Whether a colour is clearly red, blue or white (JPEG moves values a little).
inline bool isRed(std::array<int, 3> c) { return c[0] > 180 && c[2] < 80; }
inline bool isBlue(std::array<int, 3> c) { return c[2] > 180 && c[0] < 80; }
inline bool isWhite(std::array<int, 3> c) { return c[0] > 235 && c[1] > 235 && c[2] > 235; }

// A valid w×h PNG of one grey value (8-bit greyscale), deflated row by row:
// 10,000 × 10,000 pixels take about 100 KB.
inline std::string greyPNG(int w, int h) {
  auto be32 = [](std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xff);
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  std::string ihdr;
  be32(ihdr, uint32_t(w));
  be32(ihdr, uint32_t(h));
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
  std::string row(size_t(w) + 1, char(0x80));
  row[0] = 0;  // no filter
  std::string idat;
  std::vector<unsigned char> buf(1 << 16);
  auto pump = [&](int flush) {
    do {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      deflate(&z, flush);
      idat.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  for (int y = 0; y < h; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = uInt(row.size());
    pump(Z_NO_FLUSH);
  }
  pump(Z_FINISH);
  deflateEnd(&z);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", idat);
  chunk(out, "IEND", "");
  return out;
}

inline const char* const kLargeSVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="20000"><rect width="100%" height="100%"/></svg>)";

}  // namespace movantra::testing::images
