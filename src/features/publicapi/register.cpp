#include "features/publicapi/register.hpp"

#include "features/publicapi/frame.hpp"
#include "features/publicapi/mcpbudget.hpp"
#include "features/publicapi/taxapi.hpp"
#include "http/middleware.hpp"
#include "features/publicapi/publicmcp.hpp"
#include "features/publicapi/reference.hpp"

namespace movantra::features::publicapi {

void StartPublicAPI() { StartTaxBoardWarmUp(); }

void UsePublicAPIMiddleware(ledger::Registry& r, std::string firstPartyKey) {
  r.use(ledger::Place::PublicAPI, http::HeadAsGet);
  r.use(ledger::Place::PublicAPI, publicReadLimiter(std::move(firstPartyKey)));
  r.use(ledger::Place::PublicAPI, publicAnswerHeaders);
}

void RegisterPublicAPI(ledger::Registry& r, const ledger::Services& s) {
  // The MCP counters are there from the start; the tools' budget is the
  // server's own.
  MCPCounters counters;
  if (s.metrics) counters = mcpCounters(*s.metrics);
  UsePublicAPIMiddleware(r, s.publicAPIKey);
  AddPublicAPIHandlers(r);
  // The MCP endpoint refuses a body over its own small cap unread.
  r.route(ledger::Place::Mount, "", "/mcp",
          PublicMCPHandler({.version = s.version, .exploreBase = s.exploreBaseURL, .counters = counters}),
          {.streamBody = true, .limiter = publicMCPLimiter()});
}

}  // namespace movantra::features::publicapi
