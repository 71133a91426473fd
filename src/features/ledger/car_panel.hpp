#pragma once
// What a tab panel of the car page reads, and the panel type itself: the
// tabs of other features (upkeep, achievements, trips) fill panels of the
// car page without depending on its frame.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ai/ai.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"
#include "model/records.hpp"
#include "web/html.hpp"

namespace movantra::tgdata {
struct SpecSheet;
}

namespace movantra::features::tco {

// What the frame and its panels read.
struct CarDetailInput {
  i18n::Localizer loc;
  ai::State ai;
  const http::Request* req = nullptr;  // the badge and date texts; absent in some tests
  const model::CarAnalysis* analysis = nullptr;
  std::vector<model::UserDocument> userDocuments;
  std::string tab = "overview";
  std::string chart;
  bool hasSheet = false;
  bool pdfAvailable = false;
  std::shared_ptr<const tgdata::SpecSheet> sheet;  // the car's data sheet, none without one
  model::Time now{};
  // The folds of the energy log the tab's reader opened ("<car id>:<year>").
  std::set<std::string, std::less<>> openEnergyYears;
};
// One panel of a tab; a tab holds its panels in order.
using CarPanel = std::function<void(web::Html&, const CarDetailInput&)>;
using CarPanelTable = std::map<std::string, std::vector<CarPanel>, std::less<>>;

}  // namespace movantra::features::tco
