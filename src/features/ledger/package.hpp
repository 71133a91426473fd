#pragma once
// What the features share of the package start-up: the package built once
// per process (limiters, counters, fixed lists) and the VIN check.
//
//   const auto& pkg = tco::InitPackage();
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/http.hpp"

namespace movantra::metrics {
class CounterVec;
}

namespace movantra::features::tco {

// What the feature builds once per process before any router exists. The
// router takes any method token, so "QUERY" needs no registration: routes
// registered for it match only requests with that method.
struct Package {
  http::Middleware mcpLimiter;         // 60 per minute per client address, for "/mcp"
  http::Middleware publicLimiter;      // 240 per minute per client address, "/public" without the key
  http::Middleware firstPartyLimiter;  // 3000 per minute, one shared key "first-party"
  std::shared_ptr<metrics::CounterVec> mcpPublicShed;  // rur_odo_mcp_public_shed_total{bucket,tool}
  std::shared_ptr<metrics::CounterVec> mcpRequests;    // rur_odo_mcp_requests_total{tier,method,tool,client,result}
  std::shared_ptr<metrics::CounterVec> typenscheinOCR; // rur_odo_typenschein_ocr_total{result}
  std::vector<std::string> cantonCodes;            // the 26 canton abbreviations, AG to ZH
  std::vector<std::string> documentKindsNew;       // kinds a new document may have
  std::vector<std::string> documentKindsEdit;      // the same without "ausweis"
  std::vector<std::string> invoiceScanCategories;  // categories a scanned invoice may keep
};
// Built on first call, under a once-guard, in the process-wide registry.
const Package& InitPackage();

// 17 characters, digits and capital letters without I, O and Q.
bool ValidVIN(std::string_view vin);

}  // namespace movantra::features::tco
