#include <algorithm>
#include <map>

#include "core/gojson.hpp"
#include "features/assistant/private_tools.hpp"
#include "features/ledger/audit.hpp"
#include "log/log.hpp"

namespace movantra::features::assistant {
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

// The first bytes of a text, at most n and never half a character.
std::string utf8Prefix(const std::string& s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// A value as the audit keeps it: a text over kMCPAuditValueBytes, or a list
// or record whose JSON is, becomes {"cut": its first bytes, "length": its
// length in bytes}, so a large argument leaves a small record.
mcp::json cutForAudit(const mcp::json& v) {
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    if (text.size() <= kMCPAuditValueBytes) return v;
    return {{"cut", utf8Prefix(text, kMCPAuditValueBytes)}, {"length", text.size()}};
  }
  if (v.is_object() || v.is_array()) {
    std::string text = v.dump(-1, ' ', false, mcp::json::error_handler_t::replace);
    if (text.size() <= kMCPAuditValueBytes) return v;
    return {{"cut", utf8Prefix(text, kMCPAuditValueBytes)}, {"length", text.size()}};
  }
  return v;
}

}  // namespace

std::string mcpEventDetail(const std::string& account, const std::string& tool, const mcp::json& values) {
  std::map<std::string, mcp::json> detail;
  detail["tool"] = tool;
  detail["account"] = account;
  if (values.is_object())
    for (const auto& [k, v] : values.items()) {
      // The arguments one by one; every other entry as a whole.
      if (k == "args" && v.is_object()) {
        mcp::json args = mcp::json::object();
        for (const auto& [name, arg] : v.items()) args[name] = cutForAudit(arg);
        detail[k] = std::move(args);
      } else {
        detail[k] = cutForAudit(v);
      }
    }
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
  ledger::EventRow row;
  row.Kind = "action";
  row.Verb = verb;
  row.Detail = mcpEventDetail(account, tool, values);
  if (auto r = ledger::writeEvent(db, row); !r)
    log::Error("§117 audit: event_log write", {{"error", r.error()}, {"verb", verb}, {"tool", tool}});
}

}  // namespace movantra::features::assistant
