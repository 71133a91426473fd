#include "core/govalue.hpp"

#include "core/jsonread.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace movantra {
namespace {

void append(std::string& out, const nlohmann::json& v, bool nested) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      if (nested) out += "<nil>";
      return;
    case nlohmann::json::value_t::string:
      out += v.get_ref<const std::string&>();
      return;
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      out += goNumberText(v.get<double>());
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        append(out, e, true);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {  // nlohmann::json keeps keys sorted
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        append(out, e, true);
      }
      out += ']';
      return;
    }
    default:
      return;
  }
}

}  // namespace

std::string goNumberText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, size_t(r.ptr - buf));
  int exp = 0;
  auto e = sci.find('e');
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  if (exp < -4 || exp >= 6) return std::string(sci);  // "1e+06", "1.5e-05"
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, size_t(r.ptr - buf));
}

std::string goValueText(std::string_view jsonValue) {
  if (jsonValue.empty()) return {};
  auto v = readJSON(jsonValue);
  if (v.is_discarded()) return {};
  std::string out;
  append(out, v, false);
  return out;
}

}  // namespace movantra
