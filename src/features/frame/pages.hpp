#pragma once
// The page frame: the full pages of the registered sections (the frame
// around the section of the view: menu, top bar, sidebar, capture sheet),
// the main region they fill (<main id="carlist">) and its live re-render,
// and the papers page ("/papiere"), a document of its own. Registered last,
// over every section the features registered (register.hpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/ai.hpp"
#include "features/ledger/caches.hpp"
#include "features/ledger/frame_inputs.hpp"
#include "http/compress.hpp"
#include "http/http.hpp"
#include "live/live.hpp"
#include "features/ledger/sections.hpp"
#include "model/analysis.hpp"
#include "ui/subnav.hpp"
#include "ui/ui.hpp"
#include "views/viewopts.hpp"
#include "web/html.hpp"

namespace movantra::db {
class Pool;
}
namespace movantra::http {
class Router;
}

namespace movantra::features::frame {

// <main id="carlist"> with the section of the view.
void MainContent(web::Html& h, const ledger::SectionTable& sections, ledger::SectionData d);

// The localized page title of a view.
std::string titleForView(const web::Text& t, const ledger::SectionTable& sections, std::string_view view);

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
                                         const std::vector<ledger::CarDetailTab>& tabs, std::string_view carID);

// A read-only list of analyses that many requests may share at once.
using SharedCars = ledger::SharedCars;

struct PageDeps {
  // The registered sections and car tabs.
  std::shared_ptr<const ledger::SectionTable> sections;
  // The kept analyses the pages read (ledger::MakeCaches): the fleet for
  // the sections (in the list order of the view options, or in the order of
  // the read without them), the vehicles without rows for the frame around
  // a page (absent: the frame lists what the page shows) and the car page's
  // one vehicle (absent: the car page's region shows the fleet).
  ledger::Caches caches;
  // The profile chip's profiles, the sidebar's public-garage link and the
  // update notice; each absent source shows none.
  ledger::FrameInputs frame;
  // The read pool the capture sheet's trip clients are read from; absent: none.
  std::shared_ptr<db::Pool> trips;
  // The AI switches of a profile for live re-renders; absent: the tab's own.
  // Full pages read the request's own state.
  std::shared_ptr<const ai::KeptStates> aiStates;
  std::string version;
  bool demoMode = false;
  std::string signupURL;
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
  // Also installs the "carlist" region render on live and hands it what a
  // connecting stream takes of the sections (Handlers::useViews).
  Pages(std::shared_ptr<live::Handlers> live, PageDeps deps);

  // The pages of every section of live and "/papiere" on the application
  // router, or handed to get one by one.
  void Register(http::Router& app);
  void Register(const std::function<void(std::string_view path, http::Handler)>& get);

  void renderSection(http::Request& req, http::ResponseWriter& w, const std::string& view, const std::string& chart,
                     int year, const std::string& detailTab, const std::string& carID) const;
  // The page of a section that reads one car ("/fahrzeug/{id}"): the role
  // check, then the car's section in the frame.
  void CarPage(http::Request& req, http::ResponseWriter& w, const ledger::Section& section) const;
  // "/papiere": a document of its own, without the frame, signals or stream.
  void Papiere(http::Request& req, http::ResponseWriter& w) const;
  // The "carlist" region of a tab.
  Result<void> renderCarList(live::Stream& s) const;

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
  const ledger::SectionTable& sections() const;
  std::shared_ptr<live::Handlers> live_;
  PageDeps deps_;
  std::unique_ptr<RegionMemo> memo_;
  std::unique_ptr<RegionMemo> pageMemo_;  // the pages' main region
  std::unique_ptr<PageAnswers> answers_;  // the whole pages
};

}  // namespace movantra::features::frame
