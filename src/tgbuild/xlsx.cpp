#include "tgbuild/xlsx.hpp"

#include <zip.h>

#include <charconv>
#include <memory>
#include <optional>
#include <pugixml.hpp>

#include "tgdata/text.hpp"

namespace movantra::tgbuild {

namespace {

// The last column of a sheet (XFD); a reference beyond it names no cell, and
// a row is never grown past it.
constexpr int64_t kMaxColumns = 16384;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The index of the first entry with exactly this name.
std::optional<zip_uint64_t> findMember(zip_t* z, const std::string& name) {
  zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* entry = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (entry && name == entry) return static_cast<zip_uint64_t>(i);
  }
  return std::nullopt;
}

std::string_view localName(std::string_view qualified) {
  size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

pugi::xml_attribute attrByLocalName(const pugi::xml_node& n, std::string_view name) {
  for (auto a : n.attributes())
    if (localName(a.name()) == name) return a;
  return {};
}

std::string xmlError(const std::string& member, const pugi::xml_parse_result& r) {
  return fmt::format("{}: {} at offset {}", member, r.description(), r.offset);
}

// Calls start(node) and end(node) for each node in document order, without
// recursion, so deep nesting cannot exhaust the stack.
template <typename Start, typename End>
void walk(const pugi::xml_document& doc, Start&& start, End&& end) {
  pugi::xml_node n = doc.first_child();
  while (n) {
    start(n);
    if (auto child = n.first_child()) {
      n = child;
      continue;
    }
    while (n) {
      end(n);
      if (auto next = n.next_sibling()) {
        n = next;
        break;
      }
      n = n.parent();
      if (n.type() == pugi::node_document) n = pugi::xml_node();
    }
  }
}

bool isText(const pugi::xml_node& n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

// Whitespace-only text kept, the predefined and numeric entities decoded.
constexpr unsigned kTextParse = pugi::parse_default | pugi::parse_ws_pcdata;

}  // namespace

std::string unescapeXML(std::string_view s) {
  static constexpr std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '&') {
      bool replaced = false;
      for (auto [name, c] : entities) {
        if (s.substr(i, name.size()) == name) {
          out += c;
          i += name.size();
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out += s[i++];
  }
  return out;
}

int64_t columnOf(std::string_view ref) {
  int64_t col = 0;
  size_t i = 0;
  for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) {
    col = col * 26 + (ref[i] - 'A' + 1);
    if (col > kMaxColumns) return -1;
  }
  if (i == 0) return -1;
  return col - 1;
}

Result<std::string> readAll(zip_t* z, const std::string& name) {
  auto index = findMember(z, name);
  if (!index) return fail("{} not in archive", name);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, *index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > kMaxMemberBytes)
    return fail("{}: unpacks to more than {} MiB", name, kMaxMemberBytes >> 20);
  std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(z, *index, 0));
  if (!f) return fail("{}: {}", name, zip_strerror(z));
  std::string out;
  if ((st.valid & ZIP_STAT_SIZE) && st.size > 0) out.reserve(static_cast<size_t>(st.size));
  char buf[64 * 1024];
  while (true) {
    zip_int64_t got = zip_fread(f.get(), buf, sizeof buf);
    if (got < 0) return fail("{}: {}", name, zip_file_strerror(f.get()));
    if (got == 0) break;
    // The stated size may lie; the bytes really unpacked count.
    if (out.size() + static_cast<uint64_t>(got) > kMaxMemberBytes)
      return fail("{}: unpacks to more than {} MiB", name, kMaxMemberBytes >> 20);
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

Result<std::vector<std::string>> readSharedStrings(zip_t* z) {
  std::vector<std::string> table;
  const std::string member = "xl/sharedStrings.xml";
  auto index = findMember(z, member);
  if (!index) return table;
  {
    // A member that cannot be opened counts as absent.
    std::unique_ptr<zip_file_t, ZipFileCloser> probe(zip_fopen_index(z, *index, 0));
    if (!probe) return table;
  }
  auto data = MOVANTRA_TRY(readAll(z, member));
  pugi::xml_document doc;
  auto parsed = doc.load_buffer_inplace(data.data(), data.size(), kTextParse, pugi::encoding_utf8);
  if (!parsed) return fail("{}", xmlError(member, parsed));
  std::string current;
  int inT = 0;
  walk(
      doc,
      [&](const pugi::xml_node& n) {
        if (n.type() == pugi::node_element) {
          auto name = localName(n.name());
          if (name == "si") current.clear();
          else if (name == "t") ++inT;
        } else if (isText(n) && inT > 0) {
          current += n.value();
        }
      },
      [&](const pugi::xml_node& n) {
        if (n.type() != pugi::node_element) return;
        auto name = localName(n.name());
        if (name == "t") --inT;
        else if (name == "si") table.push_back(current);
      });
  return table;
}

Result<std::string> resolveSheetPath(zip_t* z, const std::string& sheet) {
  auto workbook = MOVANTRA_TRY(readAll(z, "xl/workbook.xml"));
  pugi::xml_document wb;
  // Attribute values as written: the sheet name is unescaped below, the
  // relationship id is taken as it stands.
  auto parsed = wb.load_buffer_inplace(workbook.data(), workbook.size(), pugi::parse_default & ~pugi::parse_escapes,
                                       pugi::encoding_utf8);
  if (!parsed) return fail("{}", xmlError("xl/workbook.xml", parsed));
  std::string id;
  bool found = false;
  walk(
      wb,
      [&](const pugi::xml_node& n) {
        if (found || n.type() != pugi::node_element || localName(n.name()) != "sheet") return;
        // A name attribute and, after it, the relationship id.
        bool named = false;
        std::string_view name;
        for (auto a : n.attributes()) {
          auto local = localName(a.name());
          if (!named && local == "name") {
            named = true;
            name = a.value();
          } else if (named && local == "id") {
            if (unescapeXML(name) == sheet) {
              id = a.value();
              found = true;
            }
            return;
          }
        }
      },
      [](const pugi::xml_node&) {});
  if (!found) return fail("sheet \"{}\" not found", sheet);

  auto rels = MOVANTRA_TRY(readAll(z, "xl/_rels/workbook.xml.rels"));
  pugi::xml_document rd;
  parsed = rd.load_buffer_inplace(rels.data(), rels.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return fail("{}", xmlError("xl/_rels/workbook.xml.rels", parsed));
  pugi::xml_node rel;
  walk(
      rd,
      [&](const pugi::xml_node& n) {
        if (rel || n.type() != pugi::node_element || localName(n.name()) != "Relationship") return;
        if (auto a = attrByLocalName(n, "Id"); a && id == a.value()) rel = n;
      },
      [](const pugi::xml_node&) {});
  if (!rel) return fail("relationship \"{}\" not found", id);
  auto target = attrByLocalName(rel, "Target");
  if (!target) return fail("no Target for \"{}\"", id);
  std::string_view t = target.value();
  if (t.starts_with('/')) return std::string(t.substr(1));
  return "xl/" + std::string(t);
}

Result<void> forEachXLSXRow(const std::string& path, const std::string& sheet, const XLSXRowCallback& fn) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!z) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string msg = fmt::format("open {}: {}", path, zip_error_strerror(&err));
    zip_error_fini(&err);
    return fail("{}", msg);
  }
  auto strings = readSharedStrings(z.get());
  if (!strings) return wrapErr(strings.error(), "sharedStrings");
  auto member = MOVANTRA_TRY(resolveSheetPath(z.get(), sheet));
  auto data = MOVANTRA_TRY(readAll(z.get(), member));
  pugi::xml_document doc;
  auto parsed = doc.load_buffer_inplace(data.data(), data.size(), kTextParse, pugi::encoding_utf8);
  if (!parsed) return fail("{}", xmlError(member, parsed));

  std::vector<std::string> row;
  int64_t column = 0;
  bool shared = false;
  int inV = 0;
  // An inline-string cell ("inlineStr") holds its text in the t elements
  // of an is element (its runs joined, phonetic runs left out) instead of
  // in v.
  bool inlineCell = false;
  int inIs = 0, inT = 0, inPhonetic = 0;
  std::string inlineText;
  auto store = [&](std::string value) {
    if (column < 0) return;
    auto at = static_cast<size_t>(column);
    if (row.size() <= at) row.resize(at + 1);
    row[at] = std::move(value);
  };
  Result<void> result = ok();
  auto cellValue = [&](std::string_view raw) -> std::string {
    std::string_view v = tgdata::trimSpace(raw);
    if (!shared) return std::string(v);
    std::string_view digits = tgdata::trimSpace(v);
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    int64_t i = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || i < 0 ||
        static_cast<uint64_t>(i) >= strings->size())
      return std::string(v);
    return std::string(tgdata::trimSpace((*strings)[static_cast<size_t>(i)]));
  };
  // The walk cannot be left early; after a callback error it only looks on.
  walk(
      doc,
      [&](const pugi::xml_node& n) {
        if (!result) return;
        if (n.type() == pugi::node_element) {
          auto name = localName(n.name());
          if (name == "row") {
            row.clear();
          } else if (name == "c") {
            column = 0;
            shared = false;
            inlineCell = false;
            if (auto r = attrByLocalName(n, "r")) column = columnOf(r.value());
            if (auto t = attrByLocalName(n, "t")) {
              shared = std::string_view(t.value()) == "s";
              inlineCell = std::string_view(t.value()) == "inlineStr";
            }
          } else if (name == "v") {
            ++inV;
          } else if (name == "is" && inlineCell) {
            ++inIs;
            inlineText.clear();
          } else if (name == "rPh" && inIs > 0) {
            ++inPhonetic;
          } else if (name == "t" && inIs > 0) {
            ++inT;
          }
        } else if (isText(n) && inV > 0 && column >= 0) {
          store(cellValue(n.value()));
        } else if (isText(n) && inT > 0 && inPhonetic == 0) {
          inlineText += n.value();
        }
      },
      [&](const pugi::xml_node& n) {
        if (!result || n.type() != pugi::node_element) return;
        auto name = localName(n.name());
        if (name == "v") --inV;
        else if (name == "t" && inT > 0) --inT;
        else if (name == "rPh" && inPhonetic > 0) --inPhonetic;
        else if (name == "is" && inIs > 0) {
          --inIs;
          store(std::string(tgdata::trimSpace(inlineText)));
        } else if (name == "row") result = fn(row);
      });
  return result;
}

}  // namespace movantra::tgbuild
