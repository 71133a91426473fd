#pragma once
// A Model Context Protocol server for tools: JSON-RPC 2.0 messages, the tool
// registry with annotations and input and output schemas, arguments checked
// against the input schema before the handler runs, and results with
// structured content or an error flag.
//
// Two protocol revisions are spoken. 2025-11-25 (and the earlier ones a
// client may ask for) opens with initialize, which carries the client's
// capabilities for the whole connection. 2026-07-28 has no handshake: every
// request names the revision and the client's capabilities in its _meta, and
// server/discover tells the server's identity, capabilities and versions.
//
//   mcp::Server server({.name = "movantra", .title = "...", .version = "1.0"});
//   server.addTool({.name = "list_cars", ..., .handler = [](const mcp::Call& c, const mcp::json& args) {
//     return mcp::ToolResult::structured(...);
//   }});
//   mcp::serveStdio(server, ctx);  // until standard input ends
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "mcp/schema.hpp"

namespace movantra::mcp {

inline constexpr std::string_view kLatestLegacyVersion = "2025-11-25";
inline constexpr std::string_view kStatelessVersion = "2026-07-28";
inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilities = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kUnsupportedProtocolVersion = -32004;

struct Implementation {
  std::string name;
  std::string title;
  std::string version;
};

// Hints a client may show; a hint left unset is not announced.
struct Annotations {
  std::string title;
  std::optional<bool> readOnlyHint;
  std::optional<bool> destructiveHint;
  std::optional<bool> idempotentHint;
  std::optional<bool> openWorldHint;
};

// What a handler knows about the call besides its arguments.
struct Call {
  Context ctx = Context::Background();
  std::string tool;
  std::string protocolVersion;
  json clientCapabilities = json::object();
  // The arguments as the client sent them, members in their order.
  json arguments = json::object();
  // False for a tools/call that came without params.
  bool hasParams = true;
  // 2026-07-28: what the client answered to an earlier input request, and
  // the state it echoes back.
  std::optional<json> inputResponses;
  std::optional<std::string> requestState;
  // Sends one request to the client within the call and waits for its
  // result; empty when the transport cannot (2025-11-25 elicitation).
  std::function<Result<json>(const std::string& method, const json& params)> request;
};

struct ToolResult {
  json content;  // the structured content, when not an error
  bool isError = false;
  std::string errorText;

  static ToolResult structured(json value) { return {std::move(value), false, {}, false, {}, {}}; }
  static ToolResult error(std::string text) { return {json(), true, std::move(text), false, {}, {}}; }
  // 2026-07-28: the call stays incomplete until the client answers these
  // input requests and calls again with the state.
  static ToolResult needInput(json requests, std::string state) {
    return {json(), false, {}, true, std::move(requests), std::move(state)};
  }

  bool inputRequired = false;
  json inputRequests;
  std::string requestState;
};

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  Annotations annotations;
  json inputSchema;
  // The schema of one result; for a list output, the schema of its items.
  json outputSchema;
  // A list output travels wrapped as {"items": [...]}, since structured
  // content is always an object.
  bool listOutput = false;
  std::function<ToolResult(const Call&, const json& args)> handler;
};

// Whether a revision is one this server speaks (2026-07-28 or one of the
// handshake revisions), e.g. for an MCP-Protocol-Version header.
bool SupportedProtocolVersion(std::string_view version);

class Server {
 public:
  explicit Server(Implementation info, Context ctx = Context::Background());

  // Tools are listed in the order they were added; a second tool of one name
  // replaces the first. Every string of the input schema without a length
  // cap gets kMaxShortString (capInputStrings).
  void addTool(Tool tool);
  const std::vector<Tool>& tools() const { return tools_; }

  // One incoming message; the reply to send, or nothing (a notification, or
  // a reply from the client). Safe to call from several threads at once:
  // the revision and capabilities of initialize are kept under a lock.
  std::optional<std::string> handle(std::string_view message);

  // How a handler reaches the client within a call (set by the transport).
  using Requester = std::function<Result<json>(const std::string& method, const json& params)>;
  void setRequester(Requester r) { requester_ = std::move(r); }

  // What a transport knows of one incoming message: the context its call
  // runs under (cancelled when the client cancels the request) and how its
  // handler reaches the client. handle(message) uses the server's context
  // and the requester set above.
  struct Exchange {
    Context ctx = Context::Background();
    Requester request;
  };
  std::optional<std::string> handle(std::string_view message, const Exchange& exchange);

 private:
  struct Reply;
  json dispatch(const std::string& method, const json& params, const json& meta, bool stateless,
                const std::string& version, const json& capabilities, const Exchange& exchange,
                std::optional<json>& error);
  json toolsList() const;
  json callTool(const json& params, const std::string& version, const json& capabilities, const Exchange& exchange,
                std::optional<json>& error);
  json capabilities() const;

  Implementation info_;
  Context ctx_;
  std::vector<Tool> tools_;
  std::mutex sessionMu_;
  std::string sessionVersion_;
  json sessionCapabilities_ = json::object();
  Requester requester_;
};

// The output schema of a list of items, as the wrapped result.
json listSchema(const json& items, std::string description = {});

}  // namespace movantra::mcp
