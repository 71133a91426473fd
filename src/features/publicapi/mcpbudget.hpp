#pragma once
// The cost budget of the public MCP tools and the counters of every MCP
// request: token buckets per caller and for the whole server, refilled
// lazily from the clock and charged per tool call by the tool's cost, the
// refusal texts with their wait in whole seconds, and the client labels.
//
//   auto counters = publicapi::mcpCounters(*s.metrics);
//   publicapi::McpBudget budget(publicapi::kMCPCallerPerMin, publicapi::kMCPGlobalPerMin, clock, counters.shed);
//   if (auto err = publicapi::chargeMCP(budget, callerKey, "survivors", 50); !err.empty())
//     return mcp::ToolResult::error(err);
//   publicapi::countMCPRequest(*counters.requests, "public", message, reply, userAgent);
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/duration.hpp"
#include "http/http.hpp"

namespace movantra::metrics {
class CounterVec;
class Registry;
}
namespace movantra::features::publicapi {

// The header that carries the caller's budget key to the tools; the HTTP
// layer sets it to the remote address and drops any the client sent.
inline constexpr std::string_view kMCPCallerHeader = "Movantra-Mcp-Caller";

using BudgetClock = std::function<std::chrono::system_clock::time_point()>;

struct TokenBucket {
  double tokens = 0;
  std::chrono::system_clock::time_point last{};  // zero: never refilled

  // Full on the first refill; afterwards tokens grow with the elapsed time
  // up to one minute's worth. A clock that has not moved changes nothing.
  void refill(std::chrono::system_clock::time_point now, double ratePerMin);
};

struct BudgetRefusal {
  std::string bucket;  // "caller" or "global"; empty when granted
  Duration wait{};
};

class McpBudget {
 public:
  // shed counts the refusals by bucket and tool; none: not counted.
  McpBudget(double perCallerPerMin, double globalPerMin, BudgetClock clock,
            std::shared_ptr<metrics::CounterVec> shed = nullptr);

  // Charges cost to the caller's bucket (none for an empty key) and the
  // global one, or names the bucket that refuses and the wait; a refused
  // call is charged nowhere.
  BudgetRefusal take(const std::string& key, double cost);
  // Drops the callers whose buckets are full again.
  void prune(std::chrono::system_clock::time_point now);

  // For the tests: the caller's tokens (none for an unknown caller), the
  // global tokens, the number of callers, and a fresh state.
  std::optional<double> callerTokens(const std::string& key) const;
  double globalTokens() const;
  size_t callers() const;
  void reset();
  std::chrono::system_clock::time_point now() const { return clock_(); }
  double globalRate() const { return globalRate_; }
  // Counts a refusal of the tool; true when it is the first refusal by the
  // global bucket within a minute of the budget's clock, which is worth a
  // warning.
  bool countRefusal(std::string_view tool, const BudgetRefusal& refusal);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, TokenBucket> callers_;
  TokenBucket global_;
  double perCaller_, globalRate_;
  BudgetClock clock_;
  std::shared_ptr<metrics::CounterVec> shed_;
  std::optional<std::chrono::system_clock::time_point> lastGlobalWarning_;
};

inline constexpr double kMCPCallerPerMin = 600, kMCPGlobalPerMin = 12000;
// The caller table is pruned when a new caller arrives at this size.
inline constexpr size_t kMCPPruneAt = 4096;

// The counters of the MCP requests on a metrics registry:
// rur_odo_mcp_public_shed_total{bucket,tool} and
// rur_odo_mcp_requests_total{tier,method,tool,client,result}. A registry
// asked again gives the same counters.
struct MCPCounters {
  std::shared_ptr<metrics::CounterVec> shed;
  std::shared_ptr<metrics::CounterVec> requests;
};
MCPCounters mcpCounters(metrics::Registry& registry);

// Counts the refusal and builds its text; the global refusal logs one
// warning a minute at most (measured on the budget's clock).
std::string overBudget(McpBudget& budget, std::string_view tool, const BudgetRefusal& refusal);
// Charges the tool's cost under the caller key; the refusal text, or ""
// when the call may run.
std::string chargeMCP(McpBudget& budget, const std::string& callerKey, std::string_view tool, double cost);

// The HTTP request that carries the MCP message handled on this thread.
class MCPRequestScope {
 public:
  explicit MCPRequestScope(const http::Request& req);
  ~MCPRequestScope();
  MCPRequestScope(const MCPRequestScope&) = delete;
  MCPRequestScope& operator=(const MCPRequestScope&) = delete;
  static const http::Request* current();

 private:
  const http::Request* previous_;
};

// The client label of a user agent or declared client name.
std::string classifyMCPClient(std::string_view name);
// The label of a request: its user agent, else the clientInfo name it declares.
std::string mcpClientOf(std::string_view userAgent, std::string_view declaredName);
// The method label: one of the counted methods, else "other".
std::string mcpMethodLabel(std::string_view method);

// Counts one MCP message and its reply (none for a notification) in
// rur_odo_mcp_requests_total.
void countMCPRequest(metrics::CounterVec& requests, std::string_view tier, std::string_view message,
                     const std::optional<std::string>& reply, std::string_view userAgent);

}  // namespace movantra::features::publicapi
