/*
 * Limits the cost of MCP tool calls per minute and counts MCP traffic. chargeMCP asks
 * McpBudget::take to draw a cost from the caller's bucket and the global one; if either is short,
 * overBudget counts the refusal and words a retry message. One mutex guards the buckets and the
 * time of the last warning. Separately, countMCPRequest reduces a message and its reply to a small
 * set of metric labels, and MCPRequestScope makes the current request reachable from code on the
 * same thread.
 */
#include "features/publicapi/mcpbudget.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/jsonread.hpp"
#include "log/log.hpp"
#include "metrics/metrics.hpp"

namespace movantra::features::publicapi {
namespace {

using SysTime = std::chrono::system_clock::time_point;

double minutesBetween(SysTime from, SysTime to) {
  return std::chrono::duration<double, std::ratio<60>>(to - from).count();
}

// Missing 5 tokens at 20 a minute is 0.25 minutes, so 15 seconds. The cast cuts off fractions of a
// tick, so a tiny shortage can come out as zero, which take relies on.
Duration waitFor(double missing, double ratePerMin) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::ratio<60>>(missing / ratePerMin));
}

// Not owned, and null on a thread with no scope open.
thread_local const http::Request* tCurrentMCPRequest = nullptr;

std::string mcpLowerASCII(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

}  // namespace

// The rate is also the capacity. At 60 a minute, a bucket holding 10 has 40 after 30 seconds and
// stops at 60 however long it rests.
void TokenBucket::refill(SysTime now, double rate) {
  // A default time marks a bucket never used, which starts full.
  if (last == SysTime{}) {
    tokens = rate;
    last = now;
    return;
  }
  // If the clock steps back, last stays where it is, so the same span is not credited twice.
  if (now <= last) return;
  tokens = std::min(rate, tokens + minutesBetween(last, now) * rate);
  last = now;
}

McpBudget::McpBudget(double perCaller, double global, BudgetClock clock, std::shared_ptr<metrics::CounterVec> shed)
    : perCaller_(perCaller), globalRate_(global), clock_(std::move(clock)), shed_(std::move(shed)) {}

// All or nothing: both buckets are checked before either is charged, so a refused call costs no
// tokens. An empty key skips the caller's bucket and draws on the global one alone.
BudgetRefusal McpBudget::take(const std::string& key, double cost) {
  std::lock_guard lock(mu_);
  SysTime now = clock_();
  TokenBucket* caller = nullptr;
  if (!key.empty()) {
    auto it = callers_.find(key);
    if (it == callers_.end()) {
      // Sweeps only when a new key arrives at a large map. A full bucket behaves just like a new
      // one, so dropping it forgets nothing; callers with tokens still to regain are kept.
      if (callers_.size() >= kMCPPruneAt) {
        for (auto p = callers_.begin(); p != callers_.end();) {
          p->second.refill(now, perCaller_);
          p = p->second.tokens >= perCaller_ ? callers_.erase(p) : std::next(p);
        }
      }
      // The new bucket has no time yet, so the refill below fills it.
      it = callers_.emplace(key, TokenBucket{}).first;
    }
    caller = &it->second;
    caller->refill(now, perCaller_);
    if (cost > caller->tokens) {
      // A shortage too small to give a positive wait is let through, as it comes from rounding;
      // the caller would otherwise be told to wait for no time.
      if (auto wait = waitFor(cost - caller->tokens, perCaller_); wait > Duration::zero()) return {"caller", wait};
    }
  }
  // Reached only once the caller's own budget allows the call, so a caller over its limit is
  // reported as "caller" even when the global bucket is short too.
  global_.refill(now, globalRate_);
  if (cost > global_.tokens) {
    if (auto wait = waitFor(cost - global_.tokens, globalRate_); wait > Duration::zero()) return {"global", wait};
  }
  if (caller) caller->tokens -= cost;
  global_.tokens -= cost;
  return {};
}

// Takes the lock itself; take, which already holds it, runs the same sweep inline.
void McpBudget::prune(SysTime now) {
  std::lock_guard lock(mu_);
  for (auto p = callers_.begin(); p != callers_.end();) {
    p->second.refill(now, perCaller_);
    p = p->second.tokens >= perCaller_ ? callers_.erase(p) : std::next(p);
  }
}

// The count as of the last refill, not brought up to the present. None for a caller that was never
// seen or has been pruned.
std::optional<double> McpBudget::callerTokens(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = callers_.find(key);
  if (it == callers_.end()) return std::nullopt;
  return it->second.tokens;
}

double McpBudget::globalTokens() const {
  std::lock_guard lock(mu_);
  return global_.tokens;
}

size_t McpBudget::callers() const {
  std::lock_guard lock(mu_);
  return callers_.size();
}

// The cleared global bucket has no time, so its next refill starts it full. The time of the last
// warning is kept.
void McpBudget::reset() {
  std::lock_guard lock(mu_);
  callers_.clear();
  global_ = {};
}

// Counts each refusal when a counter is set, but returns true, meaning "log this", at most once in
// 60 seconds and only for the global bucket.
bool McpBudget::countRefusal(std::string_view tool, const BudgetRefusal& refusal) {
  if (shed_) shed_->inc({refusal.bucket, std::string(tool)});
  if (refusal.bucket != "global") return false;
  SysTime now = clock_();
  std::lock_guard lock(mu_);
  if (lastGlobalWarning_ && now - *lastGlobalWarning_ < std::chrono::seconds(60)) return false;
  lastGlobalWarning_ = now;
  return true;
}

// The order of the label names must match the order of the values passed to inc in countRefusal
// and countMCPRequest.
MCPCounters mcpCounters(metrics::Registry& registry) {
  return {.shed = registry.counter(
              "rur_odo_mcp_public_shed_total",
              "Public-tier MCP tool calls refused by the cost budget, by bucket (caller|global) and tool.",
              {"bucket", "tool"}),
          .requests = registry.counter(
              "rur_odo_mcp_requests_total",
              "MCP requests by tier (public/garage/stdio), method, tool (tools/call only; \"unknown\" for an "
              "unregistered name), client (from User-Agent or clientInfo) and result (ok/error).",
              {"tier", "method", "tool", "client", "result"})};
}

std::string overBudget(McpBudget& budget, std::string_view tool, const BudgetRefusal& refusal) {
  const bool warn = budget.countRefusal(tool, refusal);
  // Rounded up, so a wait of 0.2 seconds reads as 1 and nobody is told to retry too early.
  auto secs = int64_t(std::ceil(std::chrono::duration<double>(refusal.wait).count()));
  if (refusal.bucket == "global") {
    if (warn)
      log::Warn("\xc2\xa7" "117: public MCP tier shedding load at the global budget",
                {{"tool", tool}, {"budget_per_min", int64_t(kMCPGlobalPerMin)}});
    return fmt::format("the public Movantra data service is busy right now; retry in {} s", secs);
  }
  return fmt::format("rate limited: too many expensive lookups from this caller; retry in {} s", secs);
}

// An empty result means the cost has been taken and the call may run; any other text is the
// refusal for the caller.
std::string chargeMCP(McpBudget& budget, const std::string& callerKey, std::string_view tool, double cost) {
  auto refusal = budget.take(callerKey, cost);
  if (refusal.bucket.empty()) return {};
  return overBudget(budget, tool, refusal);
}

// Stores the address, so the request must outlive the scope. The previous pointer is put back at
// the end, which lets scopes nest if they close in reverse order.
MCPRequestScope::MCPRequestScope(const http::Request& req) : previous_(tCurrentMCPRequest) {
  tCurrentMCPRequest = &req;
}
MCPRequestScope::~MCPRequestScope() { tCurrentMCPRequest = previous_; }
const http::Request* MCPRequestScope::current() { return tCurrentMCPRequest; }

std::string classifyMCPClient(std::string_view name) {
  // The first fragment found wins, so a longer one must stand before a shorter one it contains.
  // Fragments must be lower case, as they are compared with the lowered name.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kClients{{
      {"claude-code", "claude-code"},
      {"claude-user", "claude-ai"},
      {"claude", "claude-ai"},
      {"anthropic", "claude-ai"},
      {"codex", "codex"},
      {"openai", "chatgpt"},
      {"chatgpt", "chatgpt"},
      {"cursor", "cursor"},
      {"windsurf", "windsurf"},
      {"visual studio code", "vscode"},
      {"vscode", "vscode"},
      {"copilot", "vscode"},
      {"gemini", "gemini"},
      {"mcp-remote", "mcp-remote"},
      {"mcp-inspector", "inspector"},
      {"curl", "curl"},
  }};
  std::string lower = mcpLowerASCII(name);
  for (auto [fragment, label] : kClients)
    if (lower.find(fragment) != std::string::npos) return std::string(label);
  return lower.empty() ? "none" : "other";
}

// The declared name counts only when there is no user agent; an unrecognised agent is "other" even
// if the declared name would be known.
std::string mcpClientOf(std::string_view userAgent, std::string_view declaredName) {
  return classifyMCPClient(userAgent.empty() ? declaredName : userAgent);
}

// Folding unlisted methods into "other" keeps clients from adding label values at will.
std::string mcpMethodLabel(std::string_view method) {
  for (std::string_view m : {"initialize", "ping", "tools/list", "tools/call", "resources/list", "resources/read",
                             "prompts/list", "notifications/initialized"})
    if (method == m) return std::string(m);
  return "other";
}

void countMCPRequest(metrics::CounterVec& requests, std::string_view tier, std::string_view message,
                     const std::optional<std::string>& reply, std::string_view userAgent) {
  auto msg = readJSON(message);
  std::string method, declared;
  if (msg.is_object()) {
    if (auto m = msg.find("method"); m != msg.end() && m->is_string()) method = m->get<std::string>();
    if (auto p = msg.find("params"); p != msg.end() && p->is_object()) {
      if (auto ci = p->find("clientInfo"); ci != p->end() && ci->is_object())
        if (auto n = ci->find("name"); n != ci->end() && n->is_string()) declared = n->get<std::string>();
    }
  }
  // Only an object with no method key is skipped; a message that is not an object, or whose method
  // is not a string, is still counted under "other".
  if (method.empty() && msg.is_object() && !msg.contains("method")) return;  // a reply from the client
  std::string result = "ok", tool;
  // Parsing without exceptions turns a malformed reply into a value that is not an object; like a
  // missing reply, it leaves the result at "ok".
  nlohmann::json answer = reply ? nlohmann::json::parse(*reply, nullptr, false) : nlohmann::json();
  if (answer.is_object() && answer.contains("error")) result = "error";
  if (method == "tools/call") {
    tool = "unknown";
    // The client's tool name is trusted as a label only when the reply holds a result with
    // content; otherwise it stays "unknown", so made-up names add no label values.
    if (answer.is_object())
      if (auto r = answer.find("result"); r != answer.end() && r->is_object() && r->contains("content")) {
        if (auto n = msg["params"].find("name"); n != msg["params"].end() && n->is_string()) tool = n->get<std::string>();
        // A failing tool reports inside a normal result, so the top-level error check above does
        // not see it.
        if (r->value("isError", false)) result = "error";
      }
  }
  requests.inc({std::string(tier), mcpMethodLabel(method), tool, mcpClientOf(userAgent, declared), result});
}

}  // namespace movantra::features::publicapi
