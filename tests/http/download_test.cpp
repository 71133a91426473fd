/*
 * Checks how a title and media type become a Content-Disposition header, and how a media type is
 * settled from a declared type, a file name and the content's bytes. The functions are called
 * directly with strings, row by row, and the rows share no state. A few direct checks then pin how
 * types are parsed and which ones count as fit for inline display.
 */
#include <gtest/gtest.h>

#include "http/download.hpp"

namespace movantra::http {
namespace {

TEST(DownloadNames, FileNamesAndDispositions) {
  struct Case {
    std::string title, type, want;
  };
  std::string hundred(100, 'x');
  // An extension that fits the type stays as typed (foto.jpeg), while one that doesn't gets the
  // right one added (foto.png.jpg). The stem is cut to 80 characters before ".pdf" is appended. A
  // non-ASCII title yields two names: a plain fallback with Ä as "Ae", and filename* with the
  // percent-encoded UTF-8 bytes.
  const Case cases[] = {
      {"", "application/pdf", "inline; filename=\"Dokument.pdf\""},
      {" \t ", "application/pdf", "inline; filename=\"Dokument.pdf\""},
      {"Scan.PDF", "application/pdf", "inline; filename=\"Scan.PDF\""},
      {"foto.jpeg", "image/jpeg", "inline; filename=\"foto.jpeg\""},
      {"foto.png", "image/jpeg", "inline; filename=\"foto.png.jpg\""},
      {" .a/b:c*d. ", "application/pdf", "inline; filename=\"a-b-c-d.pdf\""},
      {hundred, "application/pdf", "inline; filename=\"" + std::string(80, 'x') + ".pdf\""},
      {"Police \xC3\x84/25", "application/pdf",
       "inline; filename=\"Police Ae-25.pdf\"; filename*=UTF-8''Police%20%C3%84-25.pdf"},
      {"\xC3\xBC\xC3\xB6\xC3\x9F \xC5\x92\xC5\xB8", "image/png",
       "inline; filename=\"ueoess OeY.png\"; filename*=UTF-8''%C3%BC%C3%B6%C3%9F%20%C5%92%C5%B8.png"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "image/webp", "inline; filename=\"__.webp\"; filename*=UTF-8''%E6%97%A5%E6%9C%AC.webp"},
      {"notiz", "text/plain; charset=utf-8", "inline; filename=\"notiz.txt\""},
      {"bild", "image/webp; ===", "inline; filename=\"bild.webp\""},
      {"ohne", "application/octet-stream", "inline; filename=\"ohne\""},
      {"Text", "text/markdown", "inline; filename=\"Text.md\""},
  };
  for (const auto& c : cases) EXPECT_EQ(contentDispositionFor("inline", c.title, c.type), c.want) << c.title;
}

TEST(DownloadNames, StoredAndSentTypes) {
  const std::string pdf = "%PDF-1.4\n...";
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "....";
  struct Case {
    std::string declared, name, data, want;
  };
  // The rows fix the precedence: a specific declared type wins, then the name's extension, then
  // the bytes. The binary row passes its length because the data starts with a NUL, which would
  // otherwise end the string at once.
  const Case uploads[] = {
      {"application/pdf", "x.bin", "", "application/pdf"},
      {"application/octet-stream", "Police.PDF", "", "application/pdf"},
      {"", "scan", png, "image/png"},
      {"application/octet-stream", "blob", std::string("\x00\x01\x02", 3), "application/octet-stream"},
      {"Text/HTML; charset=UTF-8", "a.html", "<p>", "text/html"},
  };
  for (const auto& c : uploads) EXPECT_EQ(resolveUploadContentType(c.declared, c.name, c.data), c.want) << c.name;
  EXPECT_EQ(effectiveContentType("application/octet-stream", pdf), "application/pdf");
  // A specific stored type stands even when the bytes say PDF; sniffing replaces a generic or
  // empty one.
  EXPECT_EQ(effectiveContentType("image/jpeg", pdf), "image/jpeg");
  EXPECT_EQ(effectiveContentType("application/octet-stream", std::string("\x00\x01", 2)), "application/octet-stream");
  EXPECT_EQ(effectiveContentType("", "hello"), "text/plain; charset=utf-8");
  EXPECT_EQ(sniffContentType("  <HTML><body>"), "text/html; charset=utf-8");
  // Malformed parameters void the whole type here, although contentDispositionFor still finds
  // ".webp" for the same string.
  EXPECT_EQ(mediaTypeOf("image/webp; ==="), "");
  EXPECT_EQ(mediaTypeOf("Image/WebP; q=1"), "image/webp");
  for (auto [type, safe] : std::initializer_list<std::pair<const char*, bool>>{{"application/pdf", true},
                                                                               {"image/avif", true},
                                                                               {"image/svg+xml", false},
                                                                               {"text/html; charset=utf-8", false},
                                                                               {"text/plain", false}})
    EXPECT_EQ(inlineSafeType(type), safe) << type;
}

}  // namespace
}  // namespace movantra::http
