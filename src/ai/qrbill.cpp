/*
 * Finds a QR code in an image with zbar and reads it as a Swiss payment slip. The data goes from
 * base64 to image bytes, to one grey byte per pixel, to the code's text and then to fields picked
 * by line position; a failed step ends the chain with an empty record and false.
 */
#include "ai/qrbill.hpp"

#include <charconv>
#include <vector>

#include <zbar.h>

#include "ai/zbar_lazy.hpp"

#include "core/base64.hpp"
#include "core/text.hpp"
#include "image/image.hpp"

namespace movantra::ai {

// The single instance behind the macros of zbar_lazy.hpp, created at the first call.
lazylib::Library& zbarLibrary() {
  static lazylib::Library lib("zbar", {"libzbar.so.0"});
  return lib;
}

namespace {

// A decimal number with a point, as a whole line; 0 otherwise.
double amountOf(std::string_view line) {
  // The number must fill the trimmed line: "1949.75" is read, while "12,50" stops at the comma and
  // gives 0. from_chars ignores the locale, so the point is the separator everywhere.
  std::string_view s = trimSpace(line);
  double v = 0;
  if (s.empty() || s[0] == '+') return 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  return v;
}

}  // namespace

std::optional<std::string> readQR(const std::string& grey, int width, int height) {
  using namespace zbar;  // the C interface, declared in a namespace for C++
  // Has to succeed before the first zbar call below, since those calls go through this library.
  if (!zbarLibrary().load()) return std::nullopt;
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  if (!scanner) return std::nullopt;
  // ZBAR_NONE addresses all symbologies, so this switches everything off before QR codes alone are
  // enabled; in reverse order QR would be off too.
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* img = zbar_image_create();
  zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(img, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // Without a cleanup handler zbar does not free the pixels; they stay the caller's and must
  // outlive img.
  zbar_image_set_data(img, grey.data(), grey.size(), nullptr);
  std::optional<std::string> out;
  if (zbar_scan_image(scanner, img) > 0)
    for (const zbar_symbol_t* sym = zbar_image_first_symbol(img); sym && !out; sym = zbar_symbol_next(sym))
      if (zbar_symbol_get_type(sym) == ZBAR_QRCODE)
        out = std::string(zbar_symbol_get_data(sym), zbar_symbol_get_data_length(sym));
  // The text has already been copied into out, because the symbol data goes away with the image.
  zbar_image_destroy(img);
  zbar_image_scanner_destroy(scanner);
  return out;
}

std::pair<SwissQRBill, bool> parseSwissQRBill(std::string_view payload) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    auto nl = payload.find('\n', start);
    std::string_view line = payload.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // The standard allows CRLF line ends.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The pieces are views into payload. A final line feed adds one empty last line, which counts
    // toward the 30.
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.size() < 30 || lines[0] != "SPC") return {SwissQRBill{}, false};
  // Takes line numbers from 1, so at(20) is lines[19]; the size check above covers every index
  // used.
  auto at = [&](size_t n) { return std::string(lines[n - 1]); };
  SwissQRBill b;
  b.IBAN = at(4);
  b.Creditor = at(6);
  b.Amount = amountOf(lines[18]);
  b.Currency = at(20);
  b.Debtor = at(22);
  b.RefType = at(28);
  b.Reference = at(29);
  return {b, true};
}

std::pair<SwissQRBill, bool> decodeSwissQRBillFromBase64(std::string_view b64) {
  auto bytes = base64Decode(b64);
  if (!bytes || bytes->empty()) return {SwissQRBill{}, false};
  auto img = image::decodeImageBytes(*bytes);
  if (!img) return {SwissQRBill{}, false};
  auto grey = image::lumaPixels(*img);
  // zbar is told only width and height, so the buffer must hold exactly that many bytes.
  if (!grey || grey->size() != static_cast<size_t>(img->width()) * static_cast<size_t>(img->height()))
    return {SwissQRBill{}, false};
  auto text = readQR(*grey, img->width(), img->height());
  if (!text) return {SwissQRBill{}, false};
  return parseSwissQRBill(*text);
}

}  // namespace movantra::ai
