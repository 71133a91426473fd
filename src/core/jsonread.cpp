#include "core/jsonread.hpp"

#include <vector>

namespace movantra {

bool jsonDepthWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

bool startsLikeJSONContainer(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto start = text.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && (text[start] == '{' || text[start] == '[');
}

namespace {

template <class Json>
Json readBounded(std::string_view text, bool* tooDeep) {
  bool deep = !jsonDepthWithin(text);
  if (tooDeep) *tooDeep = deep;
  if (deep) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

template <class Json>
std::string dumpIterative(const Json& root) {
  constexpr auto kReplace = nlohmann::detail::error_handler_t::replace;
  std::string out;
  struct Frame {
    const Json* value;
    typename Json::const_iterator next;
    bool first;
  };
  std::vector<Frame> open;
  // Writes a scalar or an empty container, or opens a container.
  auto begin = [&](const Json& v) {
    if ((v.is_object() || v.is_array()) && !v.empty()) {
      out += v.is_object() ? '{' : '[';
      open.push_back({&v, v.cbegin(), true});
    } else {
      out += v.dump(-1, ' ', false, kReplace);
    }
  };
  begin(root);
  while (!open.empty()) {
    Frame& f = open.back();
    if (f.next == f.value->cend()) {
      out += f.value->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (!f.first) out += ',';
    f.first = false;
    auto it = f.next++;
    if (f.value->is_object()) {
      out += Json(it.key()).dump(-1, ' ', false, kReplace);
      out += ':';
    }
    begin(*it);  // may grow the stack: f is not used after this
  }
  return out;
}

}  // namespace

nlohmann::json readJSON(std::string_view text, bool* tooDeep) { return readBounded<nlohmann::json>(text, tooDeep); }
nlohmann::ordered_json readOrderedJSON(std::string_view text, bool* tooDeep) {
  return readBounded<nlohmann::ordered_json>(text, tooDeep);
}

std::string dumpJSON(const nlohmann::json& value) { return dumpIterative(value); }
std::string dumpJSON(const nlohmann::ordered_json& value) { return dumpIterative(value); }

}  // namespace movantra
