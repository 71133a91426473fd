#include "features/ledger/package.hpp"

#include <chrono>

#include "http/ratelimit.hpp"
#include "metrics/metrics.hpp"

namespace movantra::features::tco {

const Package& InitPackage() {
  static const Package p = [] {
    using std::chrono::minutes;
    Package p;
    auto& reg = metrics::Registry::process();
    p.mcpPublicShed = reg.counter(
        "rur_odo_mcp_public_shed_total",
        "Public-tier MCP tool calls refused by the cost budget, by bucket (caller|global) and tool.", {"bucket", "tool"});
    p.mcpRequests = reg.counter("rur_odo_mcp_requests_total",
                                "MCP requests by tier (public/garage/stdio), method, tool (tools/call only; \"unknown\" for an "
                                "unregistered name), client (from User-Agent or clientInfo) and result (ok/error).",
                                {"tier", "method", "tool", "client", "result"});
    p.mcpLimiter = http::LimitBy(60, minutes(1), http::KeyByRemoteIP);
    p.publicLimiter = http::LimitBy(240, minutes(1), http::KeyByRemoteIP);
    p.firstPartyLimiter = http::LimitBy(3000, minutes(1), http::KeyConstant("first-party"));
    p.typenscheinOCR = reg.counter("rur_odo_typenschein_ocr_total",
                                   "\xc2\xa7" "89 Phase 3 pre-1985 Typenschein enrichment outcomes. result: cache_hit (fully cached), "
                                   "reextract (cheap re-run over cached OCR after a prompt bump), filled (fresh OCR added "
                                   "\xe2\x89\xa5" "1 field), empty (read nothing usable), error (OCR/extract failed).", {"result"});
    p.cantonCodes = {"AG", "AI", "AR", "BE", "BL", "BS", "FR", "GE", "GL", "GR", "JU", "LU", "NE",
                     "NW", "OW", "SG", "SH", "SO", "SZ", "TG", "TI", "UR", "VD", "VS", "ZG", "ZH"};
    p.documentKindsNew = {"insurance", "licence", "contract", "warranty", "vignette", "ausweis", "other"};
    p.documentKindsEdit = {"insurance", "licence", "contract", "warranty", "vignette", "other"};
    p.invoiceScanCategories = {"werkstatt", "tires", "upgrade", "fee", "cleaning", "other"};
    return p;
  }();
  return p;
}

bool ValidVIN(std::string_view vin) {
  if (vin.size() != 17) return false;
  for (char c : vin) {
    bool digit = c >= '0' && c <= '9';
    bool letter = c >= 'A' && c <= 'Z' && c != 'I' && c != 'O' && c != 'Q';
    if (!digit && !letter) return false;
  }
  return true;
}

}  // namespace movantra::features::tco
