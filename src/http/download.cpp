/*
 * Decides which media type a stored file has, under which name it is offered and with which
 * headers it is sent. mediaTypeOf is the common gate: it cuts the parameters and lower-cases the
 * rest, and an empty result tells its callers that the text did not parse. For an answer,
 * serveStoredFile settles the type first; contentDispositionFor then has the title cleaned and
 * given an extension, and derives an ASCII spelling and an escaped one from it. Titles are handled
 * as code points decoded from UTF-8, so cuts and replacements do not split a character.
 */
#include "http/download.hpp"
#include "core/text.hpp"
#include "http/tokens.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace movantra::http {
namespace {

bool tokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 32 || u >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), tokenChar); }

// key=value pairs after the media type; false when one is malformed.
bool validParams(std::string_view rest) {
  // Each pass consumes one pair and the semicolon after it. A trailing semicolon is accepted,
  // since the rest is then empty, but an empty value as in "charset=" is not, because isToken
  // refuses it.
  while (true) {
    rest = trimBlank(rest);
    if (rest.empty()) return true;
    auto eq = rest.find('=');
    if (eq == std::string_view::npos || !isToken(trimBlank(rest.substr(0, eq)))) return false;
    rest = trimBlank(rest.substr(eq + 1));
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      // A backslash skips the byte after it, so an escaped quote does not end the value. When i
      // reaches the end, the closing quote is missing.
      for (; i < rest.size() && rest[i] != '"'; ++i)
        if (rest[i] == '\\') ++i;
      if (i >= rest.size()) return false;
      rest.remove_prefix(i + 1);
    } else {
      auto end = rest.find(';');
      if (!isToken(trimBlank(rest.substr(0, end)))) return false;
      // The semicolon stays in front, so that the check shared with quoted values below consumes
      // it.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    rest = trimBlank(rest);
    if (rest.empty()) return true;
    if (rest.front() != ';') return false;
    rest.remove_prefix(1);
  }
}

// Places in exts that a row does not use are empty strings, so a loop over them has to skip those;
// otherwise an empty extension would match the first row with a free place.
struct TypeRow {
  std::string_view type;
  std::array<std::string_view, 4> exts;  // the usual one first
};

// The program's MIME table.
constexpr TypeRow kTypes[] = {
    {"application/pdf", {".pdf"}},
    {"image/jpeg", {".jpg", ".jpeg", ".jpe", ".jfif"}},
    {"image/png", {".png"}},
    {"image/gif", {".gif"}},
    {"image/webp", {".webp"}},
    {"image/avif", {".avif"}},
    {"image/heic", {".heic"}},
    {"image/heif", {".heif"}},
    {"image/tiff", {".tif", ".tiff"}},
    {"image/bmp", {".bmp"}},
    {"image/svg+xml", {".svg"}},
    {"text/plain", {".txt", ".text"}},
    {"text/markdown", {".md", ".markdown"}},
    {"text/csv", {".csv"}},
    {"text/html", {".html", ".htm"}},
    {"text/xml", {".xml"}},
    {"application/json", {".json"}},
    {"application/zip", {".zip"}},
    {"application/gzip", {".gz"}},
    {"application/msword", {".doc"}},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {".docx"}},
    {"application/vnd.ms-excel", {".xls"}},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {".xlsx"}},
    {"application/vnd.oasis.opendocument.text", {".odt"}},
    {"video/mp4", {".mp4"}},
};

// The types the file-name table fixes, before the MIME table.
constexpr std::pair<std::string_view, std::string_view> kDownloadExtensionByType[] = {
    {"application/pdf", ".pdf"}, {"image/avif", ".avif"},   {"image/gif", ".gif"},  {"image/heic", ".heic"},
    {"image/heif", ".heif"},     {"image/jpeg", ".jpg"},    {"image/png", ".png"},  {"image/tiff", ".tif"},
    {"image/webp", ".webp"},     {"text/markdown", ".md"},  {"text/plain", ".txt"},
};

// Lower-case letters and their ASCII spelling.
constexpr std::pair<char32_t, std::string_view> kDownloadLetterFolding[] = {
    {0xE4, "ae"}, {0xF6, "oe"}, {0xFC, "ue"}, {0xDF, "ss"}, {0xE0, "a"}, {0xE1, "a"}, {0xE2, "a"}, {0xE3, "a"},
    {0xE5, "a"},  {0xE6, "ae"}, {0xE8, "e"},  {0xE9, "e"},  {0xEA, "e"}, {0xEB, "e"}, {0xEC, "i"}, {0xED, "i"},
    {0xEE, "i"},  {0xEF, "i"},  {0xF2, "o"},  {0xF3, "o"},  {0xF4, "o"}, {0xF5, "o"}, {0xF8, "o"}, {0x153, "oe"},
    {0xF9, "u"},  {0xFA, "u"},  {0xFB, "u"},  {0xE7, "c"},  {0xF1, "n"}, {0xFD, "y"}, {0xFF, "y"},
};

// Decodes the UTF-8 sequence at s[i] and moves i past it; i must be below s.size(). The lead byte
// gives the length, and each following byte adds six bits: C3 A4 gives (3 << 6) | 0x24 = 0xE4. A
// bad lead byte, a cut-off sequence or a wrong following byte yields U+FFFD and moves i by one
// byte only, so decoding picks up again at the next byte and the callers' loops still end.
char32_t nextRune(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t r = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc >> 6) != 0x2) {
      ++i;
      return 0xFFFD;
    }
    r = (r << 6) | (cc & 0x3F);
  }
  i += len;
  return r;
}

// The reverse of nextRune: the size of the code point picks one to four bytes, so 0xE4 becomes C3
// A4 again.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

// Simple lower-case mapping of the Latin letters the folding table knows.
char32_t toLowerRune(char32_t r) {
  // These capitals lie 0x20 below their small letters, so 0xC4 gives 0xE4. 0xD7 is the
  // multiplication sign and has no small form.
  if ((r >= 0xC0 && r <= 0xDE && r != 0xD7)) return r + 0x20;
  if (r == 0x152) return 0x153;
  if (r == 0x178) return 0xFF;
  return r;
}

bool isSpaceRune(char32_t r) {
  return r == ' ' || r == '\t' || r == '\n' || r == '\r' || r == '\v' || r == '\f' || r == 0x85 || r == 0xA0;
}

// The extension of a name: from its last "." after the last slash or
// backslash, lower-cased; empty without one.
std::string extOf(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  auto dot = name.rfind('.');
  // A dot before the last slash belongs to a directory, so "a.b/c" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return asciiLower(name.substr(dot));
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// An HTML tag at the start (after white space) followed by a space or ">".
bool looksLikeHTML(std::string_view data) {
  static constexpr std::string_view kTags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                               "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY",
                                               "<BR", "<P", "<!--"};
  std::size_t i = 0;
  while (i < data.size() && std::string_view("\t\n\x0C\r ").find(data[i]) != std::string_view::npos) ++i;
  data.remove_prefix(i);
  for (auto tag : kTags) {
    // The test below reads the byte after the tag, so data that ends right with the tag does not
    // count.
    if (data.size() <= tag.size()) continue;
    bool match = true;
    for (std::size_t k = 0; k < tag.size() && match; ++k)
      match = std::toupper(static_cast<unsigned char>(data[k])) == static_cast<unsigned char>(tag[k]);
    if (!match) continue;
    char next = data[tag.size()];
    // A mismatch here must not end the search: a BODY tag first meets the entry for B, where the
    // next byte is O, and only matches at its own entry later in the table.
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

}  // namespace

std::string mediaTypeOf(std::string_view contentType) {
  auto semi = contentType.find(';');
  std::string_view base = trimBlank(contentType.substr(0, semi));
  auto slash = base.find('/');
  // "Text/HTML; charset=utf-8" passes and gives "text/html". A second slash fails, because isToken
  // does not accept one in the subtype.
  if (slash == std::string_view::npos || !isToken(base.substr(0, slash)) || !isToken(base.substr(slash + 1)))
    return {};
  if (semi != std::string_view::npos && !validParams(contentType.substr(semi + 1))) return {};
  return asciiLower(base);
}

std::string typeByExtension(std::string_view ext) {
  std::string e = asciiLower(ext);
  for (const auto& row : kTypes)
    for (auto x : row.exts)
      if (!x.empty() && x == e) {
        // The charset makes this result unequal to the bare type, so callers that compare types
        // pass it through mediaTypeOf first.
        if (row.type.starts_with("text/") && row.type != "text/markdown") return std::string(row.type) + "; charset=utf-8";
        return std::string(row.type);
      }
  return {};
}

std::vector<std::string> extensionsByType(std::string_view mediaType) {
  std::string t = mediaTypeOf(mediaType);
  std::vector<std::string> out;
  for (const auto& row : kTypes)
    if (row.type == t)
      for (auto x : row.exts)
        if (!x.empty()) out.emplace_back(x);
  return out;
}

std::string sniffContentType(std::string_view data) {
  // Bytes after the first 512 cannot change the result, however large the file is.
  data = data.substr(0, 512);
  if (startsWith(data, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (startsWith(data, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (startsWith(data, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  if (looksLikeHTML(data)) return "text/html; charset=utf-8";
  if (startsWith(data, "<?xml")) return "text/xml; charset=utf-8";
  if (startsWith(data, "%PDF-")) return "application/pdf";
  if (startsWith(data, "%!PS-Adobe-")) return "application/postscript";
  if (startsWith(data, "GIF87a") || startsWith(data, "GIF89a")) return "image/gif";
  if (startsWith(data, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (startsWith(data, "\xFF\xD8\xFF")) return "image/jpeg";
  if (startsWith(data, "BM")) return "image/bmp";
  // Bytes 4 to 7 hold the RIFF length and are skipped. The size check has to come first, because
  // substr throws when its start lies past the end.
  if (data.size() >= 14 && startsWith(data, "RIFF") && data.substr(8, 6) == "WEBPVP") return "image/webp";
  if (data.size() >= 12 && data.substr(4, 4) == "ftyp") {
    std::string_view brand = data.substr(8, 4);
    if (brand == "avif" || brand == "avis") return "image/avif";
    if (brand == "heic" || brand == "heix" || brand == "mif1") return "image/heic";
    return "video/mp4";
  }
  if (startsWith(data, std::string_view("\x1F\x8B\x08", 3))) return "application/x-gzip";
  if (startsWith(data, std::string_view("PK\x03\x04", 4))) return "application/zip";
  bool binary = std::any_of(data.begin(), data.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    // Tab, line feed, form feed, carriage return and escape (0x1B) pass as text, and so do the
    // bytes from 0x7F up. UTF-8 text without a byte order mark therefore ends as text/plain.
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
  });
  if (!data.empty() && !binary) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string resolveUploadContentType(std::string_view declared, std::string_view filename, std::string_view data) {
  // The order is the declared type, then the extension, then the content.
  // "application/octet-stream" counts as no answer, so a generic declaration still lets "scan.pdf"
  // become application/pdf. The result carries no parameters, as each source goes through
  // mediaTypeOf.
  if (std::string m = mediaTypeOf(declared); !m.empty() && m != "application/octet-stream") return m;
  if (std::string ext = extOf(filename); !ext.empty())
    if (std::string m = mediaTypeOf(typeByExtension(ext)); !m.empty()) return m;
  if (std::string m = mediaTypeOf(sniffContentType(data)); !m.empty() && m != "application/octet-stream") return m;
  return "application/octet-stream";
}

std::string effectiveContentType(std::string_view stored, std::string_view data) {
  // The stored text goes back unchanged, parameters included; mediaTypeOf only tests it. Content
  // is sniffed just for a missing, malformed or generic type, and if that finds nothing the stored
  // text is returned even when it is empty.
  if (std::string m = mediaTypeOf(stored); !m.empty() && m != "application/octet-stream") return std::string(stored);
  std::string sniffed = sniffContentType(data);
  if (sniffed.starts_with("application/octet-stream")) return std::string(stored);
  return sniffed;
}

std::string extensionForContentType(std::string_view contentType) {
  std::string m = mediaTypeOf(contentType);
  // A malformed parameter list empties the first result, but the part before the semicolon can
  // still name a type: "image/jpeg; x" ends as ".jpg".
  if (m.empty()) m = asciiLower(trimBlank(contentType.substr(0, contentType.find(';'))));
  for (const auto& [type, ext] : kDownloadExtensionByType)
    if (type == m) return std::string(ext);
  if (!m.empty() && m != "application/octet-stream")
    if (auto exts = extensionsByType(m); !exts.empty()) return exts.front();
  return {};
}

std::string sanitizeDownloadBase(std::string_view title) {
  std::vector<char32_t> runes;
  for (std::size_t i = 0; i < title.size();) runes.push_back(nextRune(title, i));
  auto trimSpaces = [](std::vector<char32_t>& v) {
    while (!v.empty() && isSpaceRune(v.front())) v.erase(v.begin());
    while (!v.empty() && isSpaceRune(v.back())) v.pop_back();
  };
  trimSpaces(runes);
  std::vector<char32_t> kept;
  for (char32_t r : runes) {
    if (r < 32 || r == 127) continue;
    if (std::u32string_view(U"/\\:*?\"<>|").find(r) != std::u32string_view::npos) r = '-';
    kept.push_back(r);
  }
  // Dropping control characters can uncover new blanks at the ends, so the trim runs a second
  // time.
  trimSpaces(kept);
  while (!kept.empty() && kept.front() == '.') kept.erase(kept.begin());
  while (!kept.empty() && kept.back() == '.') kept.pop_back();
  // The limit counts code points, not bytes, so no UTF-8 sequence is cut. The cut may fall right
  // after a blank, hence another trim.
  if (kept.size() > 80) {
    kept.resize(80);
    trimSpaces(kept);
  }
  std::string out;
  for (char32_t r : kept) appendRune(out, r);
  return out;
}

std::string downloadFilename(std::string_view title, std::string_view contentType) {
  std::string base = sanitizeDownloadBase(title);
  if (base.empty()) base = "Dokument";
  std::string ext = extensionForContentType(contentType);
  if (ext.empty()) return base;
  std::string own = extOf(base);
  if (!own.empty()) {
    if (own == ext) return base;
    // Different spellings of one type count as equal: "scan.jpeg" with image/jpeg keeps its name
    // although the usual extension is ".jpg". In "v1.2" the ending ".2" has no known type, so a
    // PDF becomes "v1.2.pdf".
    std::string a = mediaTypeOf(typeByExtension(own)), b = mediaTypeOf(typeByExtension(ext));
    if (!a.empty() && a == b) return base;
  }
  return base + ext;
}

std::string asciiFold(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    char32_t r = nextRune(name, i);
    if (r <= 127) {
      out += char(r);
      continue;
    }
    char32_t lr = toLowerRune(r);
    std::string_view rep;
    for (const auto& [letter, ascii] : kDownloadLetterFolding)
      if (letter == lr) rep = ascii;
    // A character without a spelling in the table, U+FFFD included, becomes one underscore,
    // whatever its length in bytes.
    if (rep.empty()) {
      out += '_';
      continue;
    }
    std::string s(rep);
    // lr differs from r only for a capital. Just the first letter is raised, so 0xC4 finds "ae"
    // and gives "Ae".
    if (lr != r) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    out += s;
  }
  return out;
}

std::string rfc8187Escape(std::string_view name) {
  std::string out;
  // The escape works on bytes, not characters: 0xC4 is stored as C3 84 and becomes "%C3%84", and a
  // space becomes "%20".
  for (unsigned char c : name) {
    bool attr = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("!#$&+-.^_`|~").find(char(c)) != std::string_view::npos;
    if (attr) out += char(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string contentDispositionFor(std::string_view disposition, std::string_view title, std::string_view contentType) {
  std::string name = downloadFilename(title, contentType);
  // For the title "Police Ä/25" and a PDF, name is "Police Ä-25.pdf" and fallback "Police
  // Ae-25.pdf"; they differ, so "Police%20%C3%84-25.pdf" follows as the second parameter. The
  // quoted form relies on sanitizeDownloadBase having replaced quotes and backslashes.
  std::string fallback = asciiFold(name);
  std::string out = fmt::format("{}; filename=\"{}\"", disposition, fallback);
  if (fallback != name) out += "; filename*=UTF-8''" + rfc8187Escape(name);
  return out;
}

bool inlineSafeType(std::string_view contentType) {
  std::string m = mediaTypeOf(contentType);
  return m == "application/pdf" || m == "image/jpeg" || m == "image/png" || m == "image/gif" || m == "image/webp" ||
         m == "image/avif";
}

void serveStoredFile(ResponseWriter& w, std::string_view data, std::string_view storedType, std::string_view title) {
  std::string sent = effectiveContentType(storedType, data);
  auto& hd = w.header();
  if (inlineSafeType(sent)) {
    hd.set("Content-Type", sent);
    hd.set("Content-Disposition", contentDispositionFor("inline", title, sent));
  } else {
    hd.set("Content-Type", "application/octet-stream");
    // The name follows the real type although Content-Type does not: a text/csv file titled "list"
    // is offered as "list.csv".
    hd.set("Content-Disposition", contentDispositionFor("attachment", title, sent));
  }
  hd.set("X-Content-Type-Options", "nosniff");
  hd.set("Cache-Control", "private, max-age=3600, must-revalidate");
  w.writeHeader(200);
  w.write(data);
}

}  // namespace movantra::http
