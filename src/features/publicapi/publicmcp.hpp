#pragma once
// The public MCP server over streamable HTTP at "/mcp": eight read-only
// tools, each a thin adapter over one route of the public JSON API, served
// in the process on an in-memory request. Stateless: every POST carries one
// JSON-RPC message and gets its answer as application/json (202 for a
// notification), without a session id.
//
//   r.route(Place::Mount, "", "/mcp", publicapi::PublicMCPHandler({.version = version, .exploreBase =
//   cfg.ExploreBaseURL,
//                                                             .counters = publicapi::mcpCounters(registry)}));
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "features/publicapi/mcpbudget.hpp"
#include "http/http.hpp"
#include "mcp/server.hpp"

namespace movantra::features::publicapi {

struct PublicMCPOptions {
  std::string version;
  // The public website the answers link to, without a trailing slash.
  std::string exploreBase = "https://movantra.ch";
  // The routes the tools call; none: publicToolRouter.
  http::Handler routes;
  // The budget the tools charge; none: one of the server's own, 600 a
  // caller and 12000 in all a minute, counting its refusals in counters.
  McpBudget* budget = nullptr;
  // What the server counts; none: nothing.
  MCPCounters counters;
};

// The in-memory writer of an in-process call: the first status wins, the
// body grows with every write.
class CaptureWriter : public http::ResponseWriter {
 public:
  http::Headers& header() override { return hdr; }
  void writeHeader(int s) override {
    if (code == 0) code = s;
  }
  std::size_t write(std::string_view data) override {
    body.append(data);
    return data.size();
  }
  void flush() override {}
  int status() const override { return code; }

  http::Headers hdr;
  int code = 0;  // 0 while the handler has set none
  std::string body;
};

using PublicQuery = std::map<std::string, std::string>;

// The largest body a POST to "/mcp" may carry (256 KiB); a larger one is
// answered 413.
inline constexpr std::size_t kMaxMCPBody = 256 * 1024;

// The eight routes of the tools on a router of their own, no middleware;
// built once.
http::Handler publicToolRouter();
// Serves path?query (form-encoded, keys sorted) on routes and decodes the
// JSON answer; a status of 500 or more is an error, a 4xx a normal answer.
Result<mcp::json> callPublic(const http::Handler& routes, std::string_view path, const PublicQuery& query);
// The query in form encoding, keys sorted.
std::string encodePublicQuery(const PublicQuery& query);
// The link to the public website: base + path + "?ref=mcp" and "&tg=CODE"
// for a code that is not empty after trimming.
std::string explore(std::string_view base, std::string_view path, std::string_view code);
// Sets key to the shortest decimal that reads back as value, without an
// exponent; nothing for 0.
void setNum(PublicQuery& query, const std::string& key, double value);

// The server with its eight tools in their order.
std::shared_ptr<mcp::Server> newPublicMCPServer(const PublicMCPOptions& opts);
// The streamable-HTTP side of a server: POST one message of at most
// kMaxMCPBody (else 413), GET and DELETE 405, a foreign Origin 403, a path
// below the endpoint 404, an MCP-Protocol-Version it does not speak 400, and a
// message that cannot be read or is no request 400 with its JSON-RPC error;
// every message counted in requests (none: not counted) under the tier
// "public".
http::Handler mcpHTTPHandler(std::shared_ptr<mcp::Server> server,
                             std::shared_ptr<metrics::CounterVec> requests = nullptr);
// Replaces any Movantra-Mcp-Caller the client sent by its remote address.
http::Handler withMCPCaller(http::Handler next);
// The handler mounted at "/mcp" (inside the landed request limiter).
http::Handler PublicMCPHandler(const PublicMCPOptions& opts);

}  // namespace movantra::features::publicapi
