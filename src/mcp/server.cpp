/*
 * Answers JSON-RPC messages on behalf of a set of registered tools. Each message is parsed and its
 * envelope checked, then its revision and client capabilities are taken from _meta or, failing
 * that, from what initialize stored; dispatch picks the method, and callTool checks the arguments
 * and runs the handler. Protocol errors come back through the error out-parameter, while a failing
 * tool gives a normal result marked isError. The lock covers only the session's revision and
 * capabilities, so tools have to be added before several threads start handling messages.
 */
#include "mcp/server.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "core/jsonread.hpp"

namespace movantra::mcp {
namespace {

// The revisions that initialize can agree to. The stateless one is absent, so a client that asks
// initialize for it is offered kLatestLegacyVersion instead.
constexpr std::array<std::string_view, 4> kLegacyVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// A null data member is left out of the object.
json errorObject(int code, std::string message, json data = nullptr) {
  json e = {{"code", code}, {"message", std::move(message)}};
  if (!data.is_null()) e["data"] = std::move(data);
  return e;
}

std::string reply(const json& id, const json& result) {
  json r = {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
  return dumpJSON(r);
}

// The id is null when the message could not be read or carried no usable id.
std::string replyError(const json& id, const json& error) {
  json r = {{"jsonrpc", "2.0"}, {"id", id}, {"error", error}};
  return dumpJSON(r);
}

// A hint set to false is still sent; only an unset one is dropped. toolsList leaves out
// annotations when the object comes back empty.
json annotationsJSON(const Annotations& a) {
  json out = json::object();
  if (!a.title.empty()) out["title"] = a.title;
  if (a.readOnlyHint) out["readOnlyHint"] = *a.readOnlyHint;
  if (a.destructiveHint) out["destructiveHint"] = *a.destructiveHint;
  if (a.idempotentHint) out["idempotentHint"] = *a.idempotentHint;
  if (a.openWorldHint) out["openWorldHint"] = *a.openWorldHint;
  return out;
}

// What is wrong with the types of initialize's parameters, if anything: the
// version a string, the capabilities an object, the client's identity an
// object of strings. A member left out is not checked here.
std::optional<std::string> initializeParamsProblem(const json& params) {
  // True only for a member that is present with the wrong type. An explicit null counts as
  // present, so "capabilities": null is refused.
  auto wrong = [&](const json& within, const char* key, bool (json::*is)() const noexcept) {
    auto it = within.find(key);
    return it != within.end() && !((*it).*is)();
  };
  if (wrong(params, "protocolVersion", &json::is_string)) return "protocolVersion must be a string";
  if (wrong(params, "capabilities", &json::is_object)) return "capabilities must be an object";
  if (wrong(params, "clientInfo", &json::is_object)) return "clientInfo must be an object";
  if (auto ci = params.find("clientInfo"); ci != params.end())
    for (const char* key : {"name", "version", "title"})
      if (wrong(*ci, key, &json::is_string)) return fmt::format("clientInfo.{} must be a string", key);
  return std::nullopt;
}

}  // namespace

bool SupportedProtocolVersion(std::string_view version) {
  return version == kStatelessVersion ||
         std::find(kLegacyVersions.begin(), kLegacyVersions.end(), version) != kLegacyVersions.end();
}

// Describes the {"items": [...]} wrapper that callTool builds for a list output. The items key is
// required, and the schema is left open to further keys.
json listSchema(const json& items, std::string description) {
  return object({field("items", arrayOf(items), std::move(description))}, false);
}

Server::Server(Implementation info, Context ctx) : info_(std::move(info)), ctx_(std::move(ctx)) {}

void Server::addTool(Tool tool) {
  // A tool without an input schema gets a closed object with no properties, so a call to it may
  // pass no arguments but {}.
  tool.inputSchema = capInputStrings(tool.inputSchema.is_null() ? object({}) : std::move(tool.inputSchema));
  auto same = std::find_if(tools_.begin(), tools_.end(), [&](const Tool& t) { return t.name == tool.name; });
  // Replacing in place keeps the tool's position in the list.
  if (same != tools_.end()) *same = std::move(tool);
  else tools_.push_back(std::move(tool));
}

json Server::capabilities() const { return {{"tools", {{"listChanged", false}}}}; }

std::optional<std::string> Server::handle(std::string_view message) { return handle(message, {ctx_, requester_}); }

// The order of the checks decides who gets an answer. Unreadable messages are answered with a null
// id, a reply from the client gets nothing, and a message with a method but no id is a
// notification that stays unanswered even when it is malformed.
std::optional<std::string> Server::handle(std::string_view message, const Exchange& exchange) {
  bool tooDeep = false;
  json msg = readOrderedJSON(message, &tooDeep);
  // Tested before the general parse failure so that the client learns about the depth limit.
  if (tooDeep)
    return replyError(nullptr, errorObject(kParseError, fmt::format("parse error: nested deeper than {} levels",
                                                                   kMaxJSONDepth)));
  if (msg.is_discarded()) return replyError(nullptr, errorObject(kParseError, "parse error"));
  if (!msg.is_object()) return replyError(nullptr, errorObject(kInvalidRequest, "invalid request: not an object"));
  bool hasId = msg.contains("id");
  json id = hasId ? msg["id"] : json(nullptr);
  auto method = msg.find("method");
  // A reply from the client (to a request of a transport) is not answered.
  if (method == msg.end() && hasId && (msg.contains("result") || msg.contains("error"))) return std::nullopt;
  // A request's id is a string or an integer; null would make its answer
  // look like the answer to a message that could not be read.
  if (hasId && !id.is_string() && !id.is_number_integer())
    return replyError(nullptr, errorObject(kInvalidRequest, "invalid request: bad id"));
  if (method == msg.end()) return replyError(id, errorObject(kInvalidRequest, "invalid request: no method"));
  // A missing jsonrpc reads as null, which differs from "2.0" and is refused as well.
  if (msg.value("jsonrpc", json()) != "2.0" || !method->is_string())
    return hasId ? std::optional(replyError(id, errorObject(kInvalidRequest, "invalid request"))) : std::nullopt;
  // Left-out params become an empty object, but an explicit null or an array is kept as sent and
  // refused below.
  json params = msg.value("params", json::object());
  if (!params.is_object()) {
    if (!hasId) return std::nullopt;
    return replyError(id, errorObject(kInvalidParams, "params must be an object"));
  }
  std::string name = method->get<std::string>();
  if (!hasId) {
    // Notifications: initialized, cancelled, progress ... nothing to answer.
    return std::nullopt;
  }

  json meta = params.value("_meta", json::object());
  // A _meta of another type is treated like an absent one, so the request falls back to the
  // session's revision.
  if (!meta.is_object()) meta = json::object();
  bool stateless = false;
  std::string version;
  json caps;
  {
    // Copied out under the lock, so the handler runs without holding it and a concurrent
    // initialize cannot change the revision in the middle of a call. Before any initialize the
    // version is empty, which callTool treats as a session call.
    std::lock_guard lock(sessionMu_);
    version = sessionVersion_;
    caps = sessionCapabilities_;
  }
  // Naming a revision in _meta makes this one request stateless, even after an initialize. Only
  // kStatelessVersion is accepted here: "2025-11-25" is refused, since that revision is reached
  // through the handshake.
  if (auto v = meta.find(kMetaProtocolVersion); v != meta.end()) {
    std::string asked = v->is_string() ? v->get<std::string>() : dumpJSON(*v);
    if (asked != kStatelessVersion)
      return replyError(id, errorObject(kUnsupportedProtocolVersion, "unsupported protocol version",
                                        {{"supported", json::array({kStatelessVersion})}, {"requested", asked}}));
    // With no handshake to fall back on, the capabilities must come with each such request; an
    // empty object will do.
    auto c = meta.find(kMetaClientCapabilities);
    if (c == meta.end() || !c->is_object())
      return replyError(id, errorObject(kInvalidParams, fmt::format("_meta must carry {} as an object",
                                                                    kMetaClientCapabilities)));
    // These replace the local copies only; the stored session stays untouched.
    stateless = true;
    version = asked;
    caps = *c;
  }

  std::optional<json> error;
  json result = dispatch(name, params, meta, stateless, version, caps, exchange, error);
  // When error is set, the result is only a null placeholder and is not looked at.
  if (error) return replyError(id, *error);
  // An input_required result from callTool already carries its resultType and keeps it.
  if (stateless && !result.contains("resultType")) result["resultType"] = "complete";
  return reply(id, result);
}

// Returns the method's result, or sets error and returns null. A stateless initialize matches no
// branch and ends as method not found.
json Server::dispatch(const std::string& method, const json& params, const json&, bool stateless,
                      const std::string& version, const json& caps, const Exchange& exchange,
                      std::optional<json>& error) {
  if (method == "initialize" && !stateless) {
    // Has to come before the typed reads below, because json::value throws when a member that is
    // present cannot be converted to the default's type.
    if (auto why = initializeParamsProblem(params)) {
      error = errorObject(kInvalidParams, fmt::format("initialize: {}", *why));
      return nullptr;
    }
    std::string asked = params.value("protocolVersion", std::string());
    bool known = std::find(kLegacyVersions.begin(), kLegacyVersions.end(), asked) != kLegacyVersions.end();
    // A known revision is echoed and anything else gets the latest: "2024-11-05" stays as asked,
    // while an unknown or missing one becomes "2025-11-25".
    std::string agreed = known ? asked : std::string(kLatestLegacyVersion);
    json c = params.value("capabilities", json::object());
    {
      // Both members change under one lock, so no request sees the revision of one initialize with
      // the capabilities of another. A later initialize replaces both.
      std::lock_guard lock(sessionMu_);
      sessionVersion_ = agreed;
      sessionCapabilities_ = c.is_object() ? c : json::object();
    }
    json server = {{"name", info_.name}, {"version", info_.version}};
    if (!info_.title.empty()) server["title"] = info_.title;
    return {{"protocolVersion", agreed}, {"capabilities", capabilities()}, {"serverInfo", server}};
  }
  // Also answered without a revision in _meta; handle then adds no resultType. It lists only the
  // stateless revision, as the others are settled by initialize.
  if (method == "server/discover") {
    json server = {{"name", info_.name}, {"version", info_.version}};
    if (!info_.title.empty()) server["title"] = info_.title;
    return {{"supportedVersions", json::array({kStatelessVersion})},
            {"capabilities", capabilities()},
            {"_meta", {{kMetaServerInfo, server}}}};
  }
  if (method == "ping") return json::object();
  if (method == "tools/list") return toolsList();
  if (method == "tools/call") return callTool(params, version, caps, exchange, error);
  error = errorObject(kMethodNotFound, fmt::format("method not found: {}", method));
  return nullptr;
}

json Server::toolsList() const {
  json list = json::array();
  for (const auto& t : tools_) {
    json one = {{"name", t.name}};
    if (!t.title.empty()) one["title"] = t.title;
    if (!t.description.empty()) one["description"] = t.description;
    // The stored schema already went through capInputStrings, so clients see the same length caps
    // that callTool enforces.
    one["inputSchema"] = t.inputSchema.is_null() ? object({}) : t.inputSchema;
    // Wrapped in the same way as the results, so that structuredContent matches the announced
    // schema.
    if (!t.outputSchema.is_null()) one["outputSchema"] = t.listOutput ? listSchema(t.outputSchema) : t.outputSchema;
    json a = annotationsJSON(t.annotations);
    if (!a.empty()) one["annotations"] = a;
    list.push_back(std::move(one));
  }
  return {{"tools", list}};
}

// A missing or unknown tool name is a protocol error, set in error. Bad arguments, a failing
// handler and input that the session cannot carry come back as a result with isError and a text
// instead.
json Server::callTool(const json& params, const std::string& version, const json& caps, const Exchange& exchange,
                      std::optional<json>& error) {
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) {
    error = errorObject(kInvalidParams, "tools/call needs a tool name");
    return nullptr;
  }
  auto tool = std::find_if(tools_.begin(), tools_.end(),
                           [&](const Tool& t) { return t.name == name->get_ref<const std::string&>(); });
  if (tool == tools_.end()) {
    error = errorObject(kInvalidParams, fmt::format("unknown tool {}", name->dump()));
    return nullptr;
  }
  json args = params.value("arguments", json::object());
  // Null arguments count as none, so a tool with required keys reports the first missing one
  // rather than a wrong type.
  if (args.is_null()) args = json::object();
  auto textResult = [](const std::string& text) {
    return json{{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", true}};
  };
  // The handler runs only with arguments that fit the tool's schema, so it need not repeat these
  // checks.
  if (auto why = check(tool->inputSchema, args)) return textResult(fmt::format("invalid arguments: {}", *why));

  Call call{exchange.ctx, tool->name, version, caps};
  call.arguments = args;
  call.hasParams = true;
  // The two ways of asking the client for input exclude each other: a stateless call gets the
  // answers and state that came with its params, a session call gets a function that can ask while
  // the handler runs. A requestState that is not a string reads as absent.
  if (version == kStatelessVersion) {
    if (auto in = params.find("inputResponses"); in != params.end() && !in->is_null()) call.inputResponses = *in;
    if (auto st = params.find("requestState"); st != params.end() && st->is_string())
      call.requestState = st->get<std::string>();
  } else {
    call.request = exchange.request;
  }
  ToolResult r;
  // A std::exception from the handler becomes an error result, so the client still gets an answer
  // to its id.
  try {
    r = tool->handler(call, args);
  } catch (const std::exception& e) {
    r = ToolResult::error(fmt::format("internal error: {}", e.what()));
  }
  // Tested first, so an error wins over any input request in the same result.
  if (r.isError) return textResult(r.errorText);
  if (r.inputRequired) {
    // A handshake session has no field for input requests in its results, so the tool call fails
    // with a text instead.
    if (version != kStatelessVersion) return textResult("this call needs input that this session cannot carry");
    return {{"resultType", "input_required"}, {"inputRequests", r.inputRequests}, {"requestState", r.requestState}};
  }
  // A list output without content becomes {"items": []}, so the required items key is present and
  // holds an array.
  json structured = tool->listOutput ? json{{"items", r.content.is_null() ? json::array() : r.content}} : r.content;
  // The same data is also sent as text. It has to be written out before structured is moved into
  // the reply below.
  std::string text = dumpJSON(structured);
  return {{"content", json::array({{{"type", "text"}, {"text", text}}})},
          {"structuredContent", std::move(structured)},
          {"isError", false}};
}

}  // namespace movantra::mcp
