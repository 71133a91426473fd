#include <algorithm>
#include <map>

#include "core/gojson.hpp"
#include "features/assistant/private_tools.hpp"
#include "features/ledger/audit.hpp"
#include "log/log.hpp"

namespace movantra::features::tco {
namespace {

void writeDetailValue(gojson::Writer& w, const mcp::json& v) {
  switch (v.type()) {
    case mcp::json::value_t::object:
      w.beginObject();
      for (const auto& [k, x] : v.items()) {
        w.key(k);
        writeDetailValue(w, x);
      }
      w.endObject();
      break;
    case mcp::json::value_t::array:
      w.beginArray();
      for (const auto& x : v) writeDetailValue(w, x);
      w.endArray();
      break;
    case mcp::json::value_t::string: w.string(v.get_ref<const std::string&>()); break;
    case mcp::json::value_t::boolean: w.boolean(v.get<bool>()); break;
    case mcp::json::value_t::number_integer: w.integer(v.get<int64_t>()); break;
    case mcp::json::value_t::number_unsigned: w.number(double(v.get<uint64_t>())); break;
    case mcp::json::value_t::number_float: w.number(v.get<double>()); break;
    default: w.null();
  }
}

}  // namespace

std::string mcpEventDetail(const std::string& account, const std::string& tool, const mcp::json& values) {
  std::map<std::string, mcp::json> detail;
  detail["tool"] = tool;
  detail["account"] = account;
  if (values.is_object())
    for (const auto& [k, v] : values.items()) detail[k] = v;
  gojson::Writer w;
  w.beginObject();
  for (const auto& [k, v] : detail) {
    w.key(k);
    writeDetailValue(w, v);
  }
  w.endObject();
  return w.take();
}

void LogMCPEvent(db::Conn& db, const std::string& account, const std::string& verb, const std::string& tool,
                 const mcp::json& values) {
  eventRow row;
  row.Kind = "action";
  row.Verb = verb;
  row.Detail = mcpEventDetail(account, tool, values);
  if (auto r = writeEvent(db, row); !r)
    log::Error("§117 audit: event_log write", {{"error", r.error()}, {"verb", verb}, {"tool", tool}});
}

}  // namespace movantra::features::tco
