#include "features/showcase/review.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "web/escape.hpp"

namespace movantra::features::showcase {
namespace {

// cmark-gfm renders every node kind itself; it has no hook per node. So the
// parsed tree is rewritten before it is rendered:
//   - raw HTML of the writer's own (blocks and inline tags) gets the literal
//     "<!-- raw HTML omitted -->", the text cmark writes for it in safe mode;
//   - an allowed link becomes an inline HTML node with our anchor start tag,
//     its children and one with "</a>"; a refused link and every image give
//     way to their children (the link text, the alt text).
// Rendering then runs with CMARK_OPT_UNSAFE so that our anchor nodes are
// written; by then every HTML node left in the tree is one written here.
// (An inline custom node cannot take the anchors: table cells refuse it.)
constexpr int kOptions = CMARK_OPT_HARDBREAKS | CMARK_OPT_UNSAFE;
constexpr const char* kOmitted = "<!-- raw HTML omitted -->";

// The process-wide part of the converter: the registered table extension,
// looked up once and only read afterwards.
struct Converter {
  cmark_syntax_extension* table = nullptr;
  Converter() {
    cmark_gfm_core_extensions_ensure_registered();
    table = cmark_find_syntax_extension("table");
  }
};

const Converter& converter() {
  static const Converter c;
  return c;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Percent-encoding of a link destination as the CommonMark reference
// renderers do it: bytes outside the URL-safe set become %XX, an existing
// %XX stays as it is.
std::string percentEncode(std::string_view s) {
  static constexpr std::string_view kSafe = ";/?:@&=+$,-_.!~*'()#";
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      out.append(s.substr(i, 3));
      i += 2;
      continue;
    }
    if (isAlpha(c) || isDigit(c) || kSafe.find(c) != std::string_view::npos) {
      out += c;
      continue;
    }
    auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

std::string anchorStart(std::string_view href, bool web) {
  std::string tag = "<a href=\"" + web::escapeHTML(percentEncode(href)) + "\"";
  if (web) tag += " rel=\"nofollow ugc noopener noreferrer\" target=\"_blank\"";
  tag += '>';
  return tag;
}

cmark_node* htmlInline(const std::string& markup) {
  cmark_node* n = cmark_node_new(CMARK_NODE_HTML_INLINE);
  if (n && !cmark_node_set_literal(n, markup.c_str())) {
    cmark_node_free(n);
    return nullptr;
  }
  return n;
}

// Puts n before anchor, or frees it and reports false.
bool insertBefore(cmark_node* anchor, cmark_node* n) {
  if (!n) return false;
  if (cmark_node_insert_before(anchor, n)) return true;
  cmark_node_free(n);
  return false;
}

// Moves the children of node in front of it (in order) and frees it.
bool unwrap(cmark_node* node) {
  while (cmark_node* child = cmark_node_first_child(node))
    if (!cmark_node_insert_before(node, child)) return false;
  cmark_node_free(node);
  return true;
}

// Rewrites links, images and raw HTML as described above; false when the
// tree refused a change (the caller then falls back to escaped Markdown).
bool rewrite(cmark_node* doc) {
  std::vector<cmark_node*> html, links, images;
  cmark_iter* it = cmark_iter_new(doc);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(it);
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_HTML_INLINE:
        html.push_back(n);
        break;
      case CMARK_NODE_LINK:
        links.push_back(n);
        break;
      case CMARK_NODE_IMAGE:
        images.push_back(n);
        break;
      default:
        break;
    }
  }
  cmark_iter_free(it);

  for (cmark_node* n : html)
    if (!cmark_node_set_literal(n, kOmitted)) return false;
  // A link or image whose children move keeps its own place, so the pointers
  // collected above stay valid until each node is freed in its turn.
  for (cmark_node* link : links) {
    const char* dest = cmark_node_get_url(link);
    auto cls = classifyURL(dest ? dest : "");
    if (cls.allowed) {
      if (!insertBefore(link, htmlInline(anchorStart(dest, cls.web)))) return false;
      if (!insertBefore(link, htmlInline("</a>"))) return false;
      // The closing tag went in first; the children go between the two.
      cmark_node* close = cmark_node_previous(link);
      while (cmark_node* child = cmark_node_first_child(link))
        if (!cmark_node_insert_before(close, child)) return false;
      cmark_node_free(link);
    } else if (!unwrap(link)) {
      return false;
    }
  }
  for (cmark_node* image : images)
    if (!unwrap(image)) return false;
  return true;
}

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

// The HTML of the Markdown, or false when conversion failed.
bool convert(std::string_view markdown, std::string& out) {
  const Converter& c = converter();
  if (!c.table) return false;
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(kOptions));
  if (!parser || !cmark_parser_attach_syntax_extension(parser.get(), c.table)) return false;
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeFree> doc(cmark_parser_finish(parser.get()));
  if (!doc || !rewrite(doc.get())) return false;
  char* html = cmark_render_html(doc.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get()));
  if (!html) return false;
  out.assign(html);
  cmark_get_default_mem_allocator()->free(html);
  return true;
}

}  // namespace

std::string renderReviewHTML(std::string_view markdown) {
  bool blank = true;
  for (char c : markdown)
    if (!isSpace(c)) {
      blank = false;
      break;
    }
  if (blank) return "";
  std::string out;
  if (!convert(markdown, out)) return web::escapeHTML(markdown);
  return out;
}

URLClass classifyURL(std::string_view a) {
  while (!a.empty() && isSpace(a.front())) a.remove_prefix(1);
  while (!a.empty() && isSpace(a.back())) a.remove_suffix(1);
  if (a.empty()) return {};
  if (a.starts_with("//")) return {true, true};
  const size_t colon = a.find(':');
  if (colon == 0) return {};
  if (colon == std::string_view::npos || !isAlpha(a.front())) return {true, false};
  std::string scheme;
  for (char c : a.substr(0, colon)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return {true, false};
    scheme += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  if (scheme == "http" || scheme == "https") return {true, true};
  if (scheme == "mailto") return {true, false};
  return {};
}

std::string reviewExcerpt(std::string_view html) {
  if (html.empty()) return "";
  std::string plain;
  plain.reserve(html.size());
  bool inTag = false;
  for (char c : html) {
    if (c == '<') inTag = true;
    else if (c == '>' && inTag) {
      inTag = false;
      plain += ' ';
    } else if (!inTag) plain += c;
  }
  std::string text;
  text.reserve(plain.size());
  for (size_t i = 0; i < plain.size();) {
    while (i < plain.size() && isSpace(plain[i])) ++i;
    size_t start = i;
    while (i < plain.size() && !isSpace(plain[i])) ++i;
    if (i > start) {
      if (!text.empty()) text += ' ';
      text.append(plain, start, i - start);
    }
  }
  constexpr size_t kMax = 160;
  if (text.size() <= kMax) return text;
  size_t cut = kMax;
  size_t space = text.rfind(' ', kMax - 1);
  if (space != std::string::npos && space > 0) {
    cut = space;
  } else {
    // One long word: never split a multi-byte character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  text.resize(cut);
  return text + "\u2026";
}

}  // namespace movantra::features::showcase
