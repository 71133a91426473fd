#pragma once
// The main sections of the cost-tracking pages as the features register
// them: what a section shows, reads and renders. The page frame
// (features/frame) serves them and re-renders them live.
//
// The sections belong to the features that show them (vehicle list,
// cockpit, comparison, ...), which register them under their view ids with
// the registry (registry.hpp); a view that names no section, with no
// fallback, shows the empty section. The live engine takes of them only the
// plain live::StreamViews a connecting stream needs (SectionTable::streamViews).
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/ai.hpp"
#include "http/compress.hpp"
#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "live/tab_slots.hpp"
#include "ui/ui.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"
#include "views/sorting.hpp"
#include "views/viewopts.hpp"

namespace movantra::features::ledger {

// What every section component reads.
struct SectionData {
  std::string view;
  // The records the page holds for the render, in list order, and the
  // comparison order referring to them. On the car page both hold only that
  // vehicle: it alone is read.
  const std::vector<model::CarAnalysis>* vehicles = nullptr;  // list order
  const views::CarOrder* comparison = nullptr;  // comparison order, with ranks
  const model::CarAnalysis* car = nullptr;  // the detail page's vehicle, when found
  std::string carID;
  std::string detailTab;
  std::string chart;
  views::ViewOpts opts;
  int year = 0;  // on the cockpit: the cockpit year (always above 0)
  // The reader's language, and the acting profile's AI state (switched on,
  // provider key stored), which the empty state and the journal choose by.
  i18n::Localizer loc;
  ai::State ai;
  // The request the section renders for (on a live re-render, the stream's
  // own): its localizer and request values. Absent in some tests.
  const http::Request* req = nullptr;
  // A live re-render's tab slots, which the features read their own part of
  // (slot<T>); none on a full page, which has no tab state yet.
  const live::TabSlots* slots = nullptr;

  template <class T>
  const T* slot() const {
    return slots ? slots->find<T>() : nullptr;
  }
};

// The shared-render key of a tab's section: every field above that the tab
// gives, with the profile the vehicles are read for, then each slot's part.
// A field added above goes in here too, or two tabs that differ in it share
// one render.
std::string sectionKey(std::string_view profileID, const SectionData& d);

using SectionComponent = std::function<void(web::Html&, const SectionData&)>;

// One shown tab of the car page, as the registered tabs give it for a vehicle.
struct CarDetailTab {
  std::string ID;
  std::string GroupKey;  // message key of the group heading; may be empty
  std::string Icon;
  std::string LabelKey;
  int64_t Count = 0;
};

// What a section shows: the profile's vehicles, or the one vehicle of the
// page's path ("{id}"), read alone and checked for the profile's role.
enum class SectionReads : unsigned char { Vehicles, OneCar };

// The chart and year a page asks for.
struct SectionQuery {
  std::string chart;
  int year = 0;
};

// One page section: its view id, where it stands among the sections, its
// pages, its title, the menu item it marks and its renderer.
struct Section {
  std::string view;
  int position = 0;
  // The GET routes of the page; a section that reads one car has one, with
  // "{id}" for the car.
  std::vector<std::string> paths;
  std::string titleKey;
  std::string menu;  // the active menu item
  SectionReads reads = SectionReads::Vehicles;
  SectionComponent render;
  // The section of a view that names no section (the overview).
  bool fallback = false;
  // A year of 0 renders as the current calendar year.
  bool currentYearByDefault = false;
  // The chart a live stream of the view starts with when its page names none.
  std::string defaultChart;
  // A year of 0 stands for every year; a stream of any other view that
  // names no year starts in the current one.
  bool allYears = false;
  // The top bar greets the profile in place of the page's title.
  bool greeting = false;
  // The chart and year from the page's query; it may act first (the
  // overview applies a pending prefill). Empty: no chart, year 0.
  std::function<SectionQuery(http::Request&, http::ResponseWriter&)> query;
  // The top bar's buttons; empty: none.
  std::function<void(web::Html&, const i18n::Localizer&)> headerActions;
  // The years of the top bar's year picker, newest first; empty: no picker.
  std::function<std::vector<int>(const std::vector<model::CarAnalysis>&, int year)> yearOptions;
  // The page the year picker opens, with "?year=" and the year picked.
  std::string yearPath;
  // With OneCar: the vehicle's visible tabs, for the sidebar.
  std::function<std::vector<CarDetailTab>(const model::CarAnalysis&)> carTabs;
};

// The registered sections, the section of a profile without vehicles and
// the car tab ids, as the features registered them; the page frame serves
// them and a connecting stream takes its defaults from them (streamViews). Filled at start, read without a lock
// afterwards. A second section of one view, a second fallback or a second section without vehicles is a fault of the
// program and throws std::logic_error.
class SectionTable {
 public:
  void add(Section s);
  // Shown in place of every section but a car's when the profile has no vehicle.
  void setNoVehicles(SectionComponent c);
  // The ids of every car tab, in tab order.
  void setCarTabs(std::vector<std::string> ids) { carTabs_ = std::move(ids); }
  // The body of the papers page for the profile's vehicles in read order.
  using PapersBody = std::function<void(web::Html&, const http::Request&, const std::vector<model::CarAnalysis>&,
                                        std::string_view profileID)>;
  void setPapers(PapersBody body);
  const PapersBody& papers() const { return papers_; }

  // The sections in position order.
  const std::vector<Section>& sections() const { return sections_; }
  // The section of the view; else the fallback; else null.
  const Section* of(std::string_view view) const;
  // The view of a page or stream that names none: the fallback's; empty
  // without one.
  std::string_view homeView() const;
  const SectionComponent& noVehicles() const { return noVehicles_; }
  const std::vector<std::string>& carTabIDs() const { return carTabs_; }
  bool isCarTab(std::string_view id) const;
  // What a connecting stream takes of the views.
  live::StreamViews streamViews() const;

 private:
  std::vector<Section> sections_;
  SectionComponent noVehicles_;
  std::vector<std::string> carTabs_;
  PapersBody papers_;
};

// The year query of the overview: 1900 to 2200, else the current year.
int parseYear(std::string_view raw, int currentYear);
// The calendar year of the server's local time.
int localYear();

}  // namespace movantra::features::ledger
