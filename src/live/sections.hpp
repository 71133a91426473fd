#pragma once
// The main sections of the cost-tracking pages: the dispatcher that fills
// the main region (<main id="carlist">) for a view, the full-page section
// handlers around it, and the live re-render of the same region.
//
// The sections belong to the features that show them (vehicle list,
// cockpit, comparison, ...), which register them under their view ids; a
// view that names no section, with no fallback, shows the empty section.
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
#include "ui/ui.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"
#include "views/sorting.hpp"
#include "views/viewopts.hpp"

namespace movantra::live {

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
  const TabSlots* slots = nullptr;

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
// the car tab ids. Filled at start, read without a lock afterwards. A second
// section of one view, a second fallback or a second section without
// vehicles is a fault of the program and throws std::logic_error.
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

 private:
  std::vector<Section> sections_;
  SectionComponent noVehicles_;
  std::vector<std::string> carTabs_;
  PapersBody papers_;
};

// <main id="carlist"> with the section of the view.
void MainContent(web::Html& h, const SectionTable& sections, SectionData d);

// The year query of the overview: 1900 to 2200, else the current year.
int parseYear(std::string_view raw, int currentYear);
// The calendar year of the server's local time.
int localYear();
// The localized page title of a view.
std::string titleForView(const web::Text& t, const SectionTable& sections, std::string_view view);

struct CaptureChoice {
  std::vector<std::pair<std::string, std::string>> cars;  // id, display name
  std::string selected;
};
// The vehicles the quick-capture sheet offers (owner or editor), in read
// order, and the one preselected.
CaptureChoice captureCarContext(const std::vector<model::CarAnalysis>& vehicles, std::string_view carID);

// The sidebar sub-navigation of the car page: one entry per tab, linking to
// the tab, active on the detail tab (an empty one counting as "overview").
std::vector<ui::SideSubItem> buildCarNav(const web::Text& t, std::string_view detailTab,
                                         const std::vector<CarDetailTab>& tabs, std::string_view carID);

// A read-only list of analyses that many requests may share at once.
using SharedCars = std::shared_ptr<const std::vector<model::CarAnalysis>>;

struct PageDeps {
  // The profile's vehicles with their analysis, read in one read-only
  // transaction; the order of the read. Each call reads anew.
  std::function<Result<std::vector<model::CarAnalysis>>(std::string_view profileID)> listCars;
  // The same vehicles as a list shared between requests (kept until the next
  // write): in the list order of the view options, or in the order of the
  // read without them. Set: the pages read through it, never listCars.
  std::function<Result<SharedCars>(std::string_view profileID, const views::ViewOpts* listOrder)> sharedCars;
  // The same vehicles in the same order with the car record and the
  // viewer's role only (no rows, no figures): what the frame around a page
  // lists. Empty: the frame lists the vehicles the page shows.
  std::function<Result<SharedCars>(std::string_view profileID)> sharedVehicles;
  std::function<std::vector<model::Profile>()> listProfiles;
  std::function<std::optional<std::string>()> updateAvailable;
  std::function<std::string(std::string_view profileID)> garageURL;
  std::function<std::vector<model::TripClient>(std::string_view profileID)> tripClients;
  // The car page's vehicle with its analysis after the role check: an error
  // of kind "not_found" when the profile has no role on the car. Each call
  // reads anew.
  std::function<Result<model::CarAnalysis>(std::string_view profileID, std::string_view carID)> getCar;
  // The same vehicle as a shared list of one (kept until the next write).
  // Set: the car page reads through it, never getCar.
  std::function<Result<SharedCars>(std::string_view profileID, std::string_view carID)> sharedCar;
  std::string version;
  bool demoMode = false;
  std::string signupURL;
  // The AI state of a profile for live re-renders, (enabled, key present);
  // empty: both on. Full pages read the request's own state.
  std::function<std::pair<bool, bool>(std::string_view profileID)> aiState;
};

// The answer header of "/papiere" that tells the service worker where it
// may keep the page and its files for offline use: the name of the
// profile's papers cache, or "none" for a protected profile (or none at
// all), whose papers are never kept.
inline constexpr std::string_view kPapersCacheHeader = "X-Papers-Cache";
std::string papersCacheName(const http::Request& req);

// The "carlist" region as its event text, rendered and formatted once per
// distinct set of inputs and shared by the tabs that render it at about the
// same time: when one event reaches many open tabs, each combination of
// profile, language, view, view options and AI state renders once, and the
// tabs that ask while it renders wait for it; each tab then only compresses
// and sends the shared text. An entry names the data it was rendered from
// (the shared list, which changes with every write) and lives for maxAge,
// since parts of the page run with the clock.
//
// The pages keep their main region the same way (as markup, not as an
// event), named also by the write generation and the minute of the clock:
// a repeat view within the minute and without a write in between writes
// the frame around markup rendered before.
class RegionMemo {
 public:
  // How many main regions the pages (not the live regions) of the process
  // have rendered; for tests.
  static uint64_t pageRenders();

  // The event that patches the rendered markup in by its id (the markup
  // itself for a memo made with asEvent false).
  using Event = std::shared_ptr<const std::string>;
  explicit RegionMemo(std::chrono::steady_clock::duration maxAge = std::chrono::seconds(2), size_t maxItems = 64,
                      size_t maxBytes = size_t(16) << 20, bool asEvent = true);
  Event get(const std::string& key, const SharedCars& data, const std::function<web::TrustedHtml()>& render);
  // How many renders it has run.
  uint64_t renders() const;

 private:
  struct Item {
    std::weak_ptr<const std::vector<model::CarAnalysis>> data;
    std::chrono::steady_clock::time_point at;
    std::shared_future<Event> event;
    size_t bytes = 0;
  };
  std::chrono::steady_clock::duration maxAge_;
  size_t maxItems_;
  size_t maxBytes_;
  bool asEvent_;
  mutable std::mutex mu_;
  std::map<std::string, Item, std::less<>> items_;
  size_t bytes_ = 0;
  uint64_t renders_ = 0;
};

// Whole pages as kept answers (http::KeptBody, holes for the tab id and
// the script nonce), named like the main regions and by what the frame
// around them reads besides (the theme, the update check's result). An
// entry names the data it was made from and lives for maxAge; the oldest
// go while there are more than maxItems or they hold more than maxBytes.
class PageAnswers {
 public:
  using Answer = std::shared_ptr<const http::KeptBody>;
  PageAnswers(std::chrono::steady_clock::duration maxAge, size_t maxItems, size_t maxBytes);
  // The kept answer, or the one make gives, kept; requests that ask while
  // it is made wait for it.
  Answer get(const std::string& key, const SharedCars& data, const std::function<Answer()>& make);

 private:
  struct Item {
    std::weak_ptr<const std::vector<model::CarAnalysis>> data;
    std::chrono::steady_clock::time_point at;
    std::shared_future<Answer> answer;
  };
  std::chrono::steady_clock::duration maxAge_;
  size_t maxItems_;
  size_t maxBytes_;
  std::mutex mu_;
  std::map<std::string, Item, std::less<>> items_;
};

class Pages {
 public:
  // Also installs the "carlist" region render on live. The sections are
  // those of live (Handlers::useSections).
  Pages(std::shared_ptr<Handlers> live, PageDeps deps);

  // The pages of every section of live and "/papiere" on the application
  // router, or handed to get one by one.
  void Register(http::Router& app);
  void Register(const std::function<void(std::string_view path, http::Handler)>& get);

  void renderSection(http::Request& req, http::ResponseWriter& w, const std::string& view, const std::string& chart,
                     int year, const std::string& detailTab, const std::string& carID) const;
  // The page of a section that reads one car ("/fahrzeug/{id}"): the role
  // check, then the car's section in the frame.
  void CarPage(http::Request& req, http::ResponseWriter& w, const Section& section) const;
  // "/papiere": a document of its own, without the frame, signals or stream.
  void Papiere(http::Request& req, http::ResponseWriter& w) const;
  // The "carlist" region of a tab.
  Result<void> renderCarList(Stream& s) const;

 private:
  // The page in its frame: frameCars are the profile's vehicles the frame
  // lists, shown those the section shows.
  // shown is in the list order of the request's view options.
  void renderPage(http::Request& req, http::ResponseWriter& w, const std::string& view, const std::string& chart,
                  int year, const std::string& detailTab, const std::string& carID,
                  const std::vector<model::CarAnalysis>& frameCars, const SharedCars& shown) const;
  // The profile's vehicles in the list order of opts, or in the order of
  // the read without them.
  Result<SharedCars> cars(std::string_view profileID, const views::ViewOpts* opts) const;
  // The vehicle the car page shows, as a list of one.
  Result<SharedCars> car(std::string_view profileID, std::string_view carID) const;
  // What the frame around a page lists; shown when there is no list of its own.
  Result<SharedCars> frame(std::string_view profileID, const SharedCars& shown) const;
  std::shared_ptr<Handlers> live_;
  PageDeps deps_;
  std::unique_ptr<RegionMemo> memo_;
  std::unique_ptr<RegionMemo> pageMemo_;  // the pages' main region
  std::unique_ptr<PageAnswers> answers_;  // the whole pages
};

}  // namespace movantra::live
