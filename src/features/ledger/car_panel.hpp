#pragma once
// What a tab panel of the car page reads, and the panel type itself: the
// tabs of other features (upkeep, achievements, trips) fill panels of the
// car page without depending on its frame.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/ai.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"
#include "model/records.hpp"
#include "web/html.hpp"

namespace movantra::tgdata {
struct SpecSheet;
}

namespace movantra::features::ledger {

// What the frame and its panels read.
struct CarDetailInput {
  i18n::Localizer loc;
  ai::State ai;
  const http::Request* req = nullptr;  // the badge and date texts; absent in some tests
  const model::CarAnalysis* analysis = nullptr;
  std::vector<model::UserDocument> userDocuments;
  std::string tab = std::string(live::kOverviewTab);
  std::string chart;
  bool hasSheet = false;
  bool pdfAvailable = false;
  std::shared_ptr<const tgdata::SpecSheet> sheet;  // the car's data sheet, none without one
  model::Time now{};
  // The live re-render's tab slots (SectionData::slots); none on a full page.
  const live::TabSlots* slots = nullptr;

  template <class T>
  const T* slot() const {
    return slots ? slots->find<T>() : nullptr;
  }
};
// The address of one tab of a car's page.
std::string CarTabURL(std::string_view carID, std::string_view tab);

// One panel of a tab; a tab holds its panels in order.
using CarPanel = std::function<void(web::Html&, const CarDetailInput&)>;
using CarPanelTable = std::map<std::string, std::vector<CarPanel>, std::less<>>;

// What a tab's count and rule read of a vehicle.
struct CarTabContext {
  const model::CarAnalysis& analysis;
  int64_t documents = 0;  // the vehicle's entries in the unified document list
  bool hasSheet = false;  // a factory data sheet exists for it
};

// One tab of the car page, as the feature that owns it registers it.
struct CarTab {
  std::string id;     // the "tab" of the page's address
  int position = 0;   // tab order, lowest first
  std::string groupKey;  // the heading of the group this tab opens; empty: in the group before
  std::string icon;
  std::string labelKey;
  std::function<int64_t(const CarTabContext&)> count;  // the number beside the label; empty: 0
  std::function<bool(const CarTabContext&)> shown;     // whether the vehicle shows the tab; empty: always
  // Asked for on a vehicle that does not show it, the tab shows the
  // overview (without the sold car's retrospective) in place of its panel.
  bool overviewWhenHidden = false;
  CarPanel panel;  // empty: the tab's panel comes from other registrations
};

// The car page's tabs in position order, each with its panels: its own,
// then those added to it, in the order they were added. A second tab with
// one id or one position is a fault of the program and throws
// std::logic_error.
class CarTabs {
 public:
  void add(CarTab tab);
  // A panel of another feature below the tab's own.
  void addPanel(std::string_view tabID, CarPanel panel);
  const std::vector<CarTab>& tabs() const { return tabs_; }
  const CarTab* find(std::string_view id) const;
  std::vector<std::string> ids() const;
  // Every tab's panels by tab id.
  CarPanelTable panels() const;

 private:
  std::vector<CarTab> tabs_;
  std::vector<std::pair<std::string, CarPanel>> added_;
};

}  // namespace movantra::features::ledger
