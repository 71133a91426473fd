/*
 * Works out the title, description, page address and picture address that link previews read, and
 * draws the garage's picture. Both meta builders take their base address from requestBaseURL and
 * join the request path to it. The picture comes from its own request: renderOG loads the garage
 * and hands its texts to renderGarageOG, which flattens title and subtitle with oneLine, cuts them
 * with fitLine and paints them on a canvas.
 */
#include "features/showcase/og.hpp"

#include "features/showcase/review.hpp"
#include "http/http.hpp"
#include "http/middleware.hpp"
#include "i18n/i18n.hpp"
#include "imgcard/fonts.hpp"

namespace movantra::features::showcase {
std::string_view publicBase(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  // The result is a view into the caller's string, which must outlive it; a url made up of slashes
  // alone ends up empty and so counts as not set.
  return url;
}

std::string requestBaseURL(const http::Request& req, std::string_view publicBaseURL) {
  if (auto base = publicBase(publicBaseURL); !base.empty()) return std::string(base);
  // Only a proxy on this machine may say how the client reached it.
  const bool fromLoopback = http::isLoopbackIP(http::hostOfAddr(http::peerAddr(req)));
  // The header counts only from a loopback peer, since any client can send it; a remote one
  // claiming https over a plain connection still gets http.
  const bool https =
      req.tls || (fromLoopback && http::equalsIgnoreCase(req.headers.get("X-Forwarded-Proto"), "https"));
  return std::string(https ? "https" : "http") + "://" + req.host;
}

OGMeta buildOG(const http::Request& req, const PublicGarage& g, std::string_view publicBaseURL) {
  const std::string base = requestBaseURL(req, publicBaseURL);
  std::string_view path = req.path;
  // Only the picture address drops the slash: /g/x/ gives /g/x/og.png rather than /g/x//og.png,
  // while URL keeps the path as requested.
  if (path.ends_with('/')) path.remove_suffix(1);
  return OGMeta{.Title = g.Title,
                .Description = g.Bio.empty() ? i18n::T(req, "showcase.og_description") : g.Bio,
                .URL = base + req.path,
                .Image = base + std::string(path) + "/og.png"};
}

OGMeta buildCarOG(const http::Request& req, const PublicCarDetail& d, std::string_view publicBaseURL) {
  const std::string base = requestBaseURL(req, publicBaseURL);
  std::string description = reviewExcerpt(d.ReviewHTML);
  if (description.empty()) description = i18n::T(req, "showcase.og_description");
  std::string image;
  if (!d.PhotoIDs.empty()) image = base + scPhotoURL(d.PhotoBase, d.Car.ID, d.PhotoIDs.front(), "full");
  return OGMeta{.Title = d.Car.Title(), .Description = description, .URL = base + req.path, .Image = image};
}

std::string fitLine(const imgcard::Face& face, std::string_view text, double maxWidth) {
  if (imgcard::TextWidth(face, text) <= maxWidth) return std::string(text);
  // The ends of the first 1 .. n-1 characters.
  std::vector<size_t> ends;
  // In UTF-8 a byte of the form 10xxxxxx continues a character, so any other byte marks where the
  // previous one ended: "Zoë" has 4 bytes and gives the ends 1 and 2.
  for (size_t i = 1; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ends.push_back(i);
  // Longest prefix first, so the first candidate that fits is the one wanted; the ellipsis is part
  // of the measured width.
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    std::string cand(text.substr(0, *it));
    while (!cand.empty() && cand.back() == ' ') cand.pop_back();
    cand += "…";
    if (imgcard::TextWidth(face, cand) <= maxWidth) return cand;
  }
  // Nothing fits together with the ellipsis. A text of a single character has no ends and is
  // returned whole, even though it is too wide.
  return std::string(text.substr(0, ends.empty() ? text.size() : ends.front()));
}

// The text on one line: every line break (CR LF, CR, LF, vertical tab, form
// feed, NEL, U+2028, U+2029) and tab becomes one blank.
std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += ' ';
    } else if (c == '\n' || c == '\t' || c == '\v' || c == '\f') {
      out += ' ';
    } else if (text.substr(i).starts_with("\u2028") || text.substr(i).starts_with("\u2029")) {
      out += ' ';
      // U+2028 and U+2029 take three bytes in UTF-8 (NEL below takes two); the loop's own step
      // skips the last one, so no continuation byte is left behind.
      i += 2;
    } else if (text.substr(i).starts_with("\u0085")) {
      out += ' ';
      i += 1;
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::string> renderGarageOG(std::string_view title, std::string_view eyebrow, std::string_view subtitle) {
  const std::string titleLine = oneLine(title), subtitleLine = oneLine(subtitle);
  MOVANTRA_TRY(imgcard::loadShareFonts());
  constexpr double kLeft = 80, kTextWidth = 1040;
  const auto& p = imgcard::kPalette;
  imgcard::Canvas c(kOGWidth, kOGHeight);
  c.Rect(p.paper, 0, 0, kOGWidth, kOGHeight);
  c.Rect(p.accent, 0, 0, kOGWidth, 10);
  c.Tracked(c.Face(imgcard::Family::Mono, 24, p.accent), imgcard::Upper(eyebrow), kLeft, 96, 4);
  const auto titleFace = c.Face(imgcard::Family::Display, 88, p.ink);
  c.Line(titleFace, fitLine(titleFace, titleLine, kTextWidth), kLeft, 160);
  if (!subtitleLine.empty()) {
    const auto subFace = c.Face(imgcard::Family::Display, 34, p.muted);
    c.Line(subFace, fitLine(subFace, subtitleLine, kTextWidth), kLeft, 290);
  }
  c.Rect(p.rule, kLeft, 492, kTextWidth, 2);
  c.Line(c.Face(imgcard::Family::Display, 34, p.accent), "Movantra", kLeft, 534);
  return c.PNG();
}

void renderOG(http::ResponseWriter& w, http::Request& req, db::Conn& db, std::string_view slug) {
  auto g = LoadGarage(db, slug);
  if (!g) return http::plainText(w, 500, "internal error\n");
  if (!*g) return http::notFound(req, w);
  const std::string subtitle = (*g)->Bio.empty() ? i18n::T(req, "showcase.og_description") : (*g)->Bio;
  auto png = renderGarageOG((*g)->Title, i18n::T(req, "showcase.eyebrow"), subtitle);
  // The picture is complete before any header is set, so a failed drawing can still answer 500.
  if (!png) return http::plainText(w, 500, "internal error\n");
  w.header().set("Content-Type", "image/png");
  w.header().set("Cache-Control", "max-age=3600, must-revalidate");
  w.writeHeader(200);
  w.write(*png);
}

}  // namespace movantra::features::showcase
