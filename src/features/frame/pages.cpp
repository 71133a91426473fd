// The section pages and the main-section dispatcher.
#include "features/frame/pages.hpp"

#include <algorithm>
#include <atomic>
#include <tuple>

#include <fmt/format.h>

#include "ai/ai.hpp"
#include "auth/local_auth.hpp"
#include "core/ulid.hpp"
#include "db/db.hpp"
#include "features/ledger/queries.hpp"
#include "features/ledger/services.hpp"
#include "http/middleware.hpp"
#include "http/routematcher.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/civil.hpp"
#include "ui/subnav.hpp"
#include "ui/theme.hpp"
#include "ui/ui.hpp"
#include "ui/upload.hpp"
#include "views/sorting.hpp"
#include "web/signals.hpp"
#include "web/sse.hpp"

namespace movantra::features::frame {

using ledger::CarDetailTab;
using ledger::Section;
using ledger::SectionComponent;
using ledger::SectionData;
using ledger::SectionQuery;
using ledger::SectionReads;
using ledger::SectionTable;
using live::Stream;
using live::TabState;

namespace {

// A section whose component has not been built in yet.
void emptySection(web::Html& h, const SectionData& d) {
  h.el("section", {{"class", "section section--empty"}, {"data-view", d.view}});
}

void renderOr(web::Html& h, const SectionComponent& c, const SectionData& d) {
  if (c) c(h, d);
  else emptySection(h, d);
}

std::string actingProfileID(const http::Request& req) {
  const auth::Profile* p = auth::ProfileFromCtx(req);
  return p && !p->ID.empty() ? p->ID : "default";
}

}  // namespace

void MainContent(web::Html& h, const SectionTable& sections, SectionData d) {
  h.open("main", {{"id", "carlist"}});
  const auto& vehicles = *d.vehicles;
  const Section* s = sections.of(d.view);
  if (s && s->reads == SectionReads::OneCar) {
    // The section renders the car's absence itself.
    d.car = nullptr;
    if (!d.carID.empty())
      for (const auto& a : vehicles)
        if (a.Car.ID == d.carID) {
          d.car = &a;
          break;
        }
    s->render(h, d);
  } else if (vehicles.empty()) {
    renderOr(h, sections.noVehicles(), d);
  } else if (s) {
    if (s->currentYearByDefault && d.year <= 0) d.year = ledger::localYear();
    s->render(h, d);
  } else {
    emptySection(h, d);
  }
  h.close("main");
}

std::string titleForView(const web::Text& t, const SectionTable& sections, std::string_view view) {
  const Section* s = sections.of(view);
  return s && !s->titleKey.empty() ? t.T(s->titleKey) : std::string();
}

CaptureChoice captureCarContext(const std::vector<model::CarAnalysis>& vehicles, std::string_view carID) {
  CaptureChoice c;
  std::string primary;
  bool givenKept = false;
  for (const auto& a : vehicles) {
    if (a.ViewerRole != "owner" && a.ViewerRole != "editor") continue;
    c.cars.emplace_back(a.Car.ID, a.Car.DisplayName());
    if (a.Car.IsPrimary) primary = a.Car.ID;
    if (!carID.empty() && a.Car.ID == carID) givenKept = true;
  }
  if (givenKept) c.selected = std::string(carID);
  else if (!primary.empty()) c.selected = primary;
  else if (!c.cars.empty()) c.selected = c.cars.front().first;
  return c;
}

std::vector<ui::SideSubItem> buildCarNav(const web::Text& t, std::string_view detailTab,
                                         const std::vector<CarDetailTab>& tabs, std::string_view carID) {
  std::string_view active = detailTab.empty() ? live::kOverviewTab : detailTab;
  std::vector<ui::SideSubItem> out;
  for (const auto& tab : tabs)
    out.push_back({.Group = tab.GroupKey.empty() ? std::string() : t.T(tab.GroupKey),
                   .Href = "/fahrzeug/" + std::string(carID) + "?tab=" + tab.ID,
                   .Icon = tab.Icon,
                   .Label = t.T(tab.LabelKey),
                   .Count = tab.Count,
                   .Active = tab.ID == active});
  return out;
}

namespace {

// The same shared list: an entry only names its data (a weak reference, so
// that it keeps no list alive), and the reference's control block cannot be
// reused while the entry names it.
bool sameData(const std::weak_ptr<const std::vector<model::CarAnalysis>>& kept, const SharedCars& data) {
  return !kept.owner_before(data) && !data.owner_before(kept);
}

}  // namespace

namespace {
std::atomic<uint64_t> gPageRenders{0};
}  // namespace

uint64_t RegionMemo::pageRenders() { return gPageRenders.load(std::memory_order_relaxed); }

RegionMemo::RegionMemo(std::chrono::steady_clock::duration maxAge, size_t maxItems, size_t maxBytes, bool asEvent)
    : maxAge_(maxAge), maxItems_(std::max<size_t>(maxItems, 1)), maxBytes_(maxBytes), asEvent_(asEvent) {}

RegionMemo::Event RegionMemo::get(const std::string& key, const SharedCars& data,
                                  const std::function<web::TrustedHtml()>& render) {
  const auto now = std::chrono::steady_clock::now();
  std::promise<Event> mine;
  {
    std::unique_lock lock(mu_);
    if (auto it = items_.find(key); it != items_.end()) {
      if (sameData(it->second.data, data) && now - it->second.at < maxAge_) {
        // Rendered, or being rendered for another tab: wait for that.
        auto event = it->second.event;
        lock.unlock();
        return event.get();
      }
      bytes_ -= it->second.bytes;
      items_.erase(it);
    }
    items_.emplace(key, Item{.data = data, .at = now, .event = mine.get_future().share(), .bytes = 0});
    ++renders_;
    if (!asEvent_) gPageRenders.fetch_add(1, std::memory_order_relaxed);
  }
  auto event = std::make_shared<const std::string>(asEvent_ ? web::sse::mergeFragments(render().str(), {})
                                                            : std::string(render().str()));
  mine.set_value(event);
  std::lock_guard lock(mu_);
  if (auto it = items_.find(key); it != items_.end() && sameData(it->second.data, data) && it->second.at == now) {
    it->second.bytes = key.size() + event->size();
    bytes_ += it->second.bytes;
  }
  // Expired ones go, then the oldest while over the limits.
  const auto at = std::chrono::steady_clock::now();
  for (auto it = items_.begin(); it != items_.end();) {
    if (it->first != key && at - it->second.at >= maxAge_) {
      bytes_ -= it->second.bytes;
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
  while (!items_.empty() && (items_.size() > maxItems_ || bytes_ > maxBytes_)) {
    auto oldest = items_.begin();
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->second.at < oldest->second.at) oldest = it;
    bytes_ -= oldest->second.bytes;
    items_.erase(oldest);
  }
  return event;
}

uint64_t RegionMemo::renders() const {
  std::lock_guard lock(mu_);
  return renders_;
}

PageAnswers::PageAnswers(std::chrono::steady_clock::duration maxAge, size_t maxItems, size_t maxBytes)
    : maxAge_(maxAge), maxItems_(std::max<size_t>(maxItems, 1)), maxBytes_(maxBytes) {}

PageAnswers::Answer PageAnswers::get(const std::string& key, const SharedCars& data,
                                     const std::function<Answer()>& make) {
  const auto now = std::chrono::steady_clock::now();
  std::promise<Answer> mine;
  {
    std::unique_lock lock(mu_);
    if (auto it = items_.find(key); it != items_.end()) {
      if (sameData(it->second.data, data) && now - it->second.at < maxAge_) {
        auto answer = it->second.answer;
        lock.unlock();
        return answer.get();
      }
      items_.erase(it);
    }
    items_.emplace(key, Item{.data = data, .at = now, .answer = mine.get_future().share()});
  }
  Answer answer;
  try {
    answer = make();
  } catch (...) {
    {
      std::lock_guard lock(mu_);
      if (auto it = items_.find(key); it != items_.end() && it->second.at == now) items_.erase(it);
    }
    mine.set_exception(std::current_exception());
    throw;
  }
  mine.set_value(answer);
  // Expired ones go, then the oldest while over the limits. A kept answer
  // grows by each encoding it is asked in.
  std::lock_guard lock(mu_);
  const auto at = std::chrono::steady_clock::now();
  size_t bytes = 0;
  for (auto it = items_.begin(); it != items_.end();) {
    if (it->first != key && at - it->second.at >= maxAge_) {
      it = items_.erase(it);
      continue;
    }
    if (it->second.answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      if (const auto& a = it->second.answer.get()) bytes += it->first.size() + a->bytes();
    ++it;
  }
  while (!items_.empty() && (items_.size() > maxItems_ || bytes > maxBytes_)) {
    auto oldest = items_.begin();
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->second.at < oldest->second.at) oldest = it;
    if (oldest->second.answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      if (const auto& a = oldest->second.answer.get()) bytes -= std::min(bytes, oldest->first.size() + a->bytes());
    items_.erase(oldest);
  }
  return answer;
}

Pages::Pages(std::shared_ptr<live::Handlers> live, PageDeps deps)
    : live_(std::move(live)),
      deps_(std::move(deps)),
      memo_(std::make_unique<RegionMemo>()),
      pageMemo_(std::make_unique<RegionMemo>(std::chrono::seconds(60), 64, size_t(8) << 20, false)),
      answers_(std::make_unique<PageAnswers>(std::chrono::seconds(60), 64, size_t(8) << 20)) {
  live_->useViews(sections().streamViews());
  live_->regions().add({"carlist", live::everyNonUIEvent, [this](Stream& s) { return renderCarList(s); }});
}

const SectionTable& Pages::sections() const {
  static const SectionTable none;
  return deps_.sections ? *deps_.sections : none;
}

Result<SharedCars> Pages::cars(std::string_view profileID, const views::ViewOpts* opts) const {
  if (!opts) return deps_.caches.fleet->get(profileID);
  // The list order depends on the list sort alone.
  std::string order = opts->ListSortField + (opts->ListSortDesc ? " desc" : " asc");
  return deps_.caches.fleet->get(profileID, order, [o = *opts](const std::vector<model::CarAnalysis>& cars) {
    std::vector<size_t> at;
    for (const auto& ref : views::sortForView(cars, o).List) at.push_back(size_t(ref.Analysis - cars.data()));
    return at;
  });
}

Result<SharedCars> Pages::car(std::string_view profileID, std::string_view carID) const {
  if (!deps_.caches.cars) return fail("get car: no car cache");
  return deps_.caches.cars->getList(profileID, carID);
}

Result<SharedCars> Pages::frame(std::string_view profileID, const SharedCars& shown) const {
  if (deps_.caches.vehicles) return deps_.caches.vehicles->get(profileID);
  if (shown) return shown;
  return cars(profileID, nullptr);
}

namespace {

const SharedCars& noCars() {
  static const SharedCars none = std::make_shared<const std::vector<model::CarAnalysis>>();
  return none;
}

views::ViewOpts tabOpts(const TabState& tab) {
  views::ViewOpts opts;
  opts.SortField = tab.sortField;
  opts.SortDesc = tab.sortDesc;
  opts.Toggles = views::ToggleMap(tab.toggles.begin(), tab.toggles.end());
  opts.ListSortField = tab.listSortField;
  opts.ListSortDesc = tab.listSortDesc;
  return opts;
}

// The trip clients the capture sheet's trip recording offers.
std::vector<model::TripClient> tripClients(db::Pool& reader, std::string_view profileID) {
  auto clients = ledger::NewQueries(reader).getTripClients(profileID);
  if (clients) return std::move(*clients);
  log::Warn("pages: trip clients of the capture sheet", {{"error", clients.error()}});
  return {};
}

// What a tab's region renders from besides the vehicles: the tab's fields
// that sectionKey names, and its slots.
SectionData tabSection(const TabState& tab, const SharedCars& shown, const i18n::Localizer& loc, const ai::State& ai,
                       const http::Request* req) {
  return {.view = tab.view,
          .vehicles = shown.get(),
          .comparison = nullptr,
          .carID = tab.carID,
          .detailTab = tab.detailTab,
          .chart = tab.chart,
          .opts = tabOpts(tab),
          .year = tab.year,
          .loc = loc,
          .ai = ai,
          .req = req,
          .slots = &tab.slots};
}

}  // namespace

Result<void> Pages::renderCarList(Stream& s) const {
  TabState& tab = s.tab();
  tab.uplCards.reset();
  const views::ViewOpts opts = tabOpts(tab);
  SharedCars shown = noCars();
  const Section* section = sections().of(tab.view);
  const bool oneCar = section && section->reads == SectionReads::OneCar;
  if (oneCar && deps_.caches.cars) {
    // The car page's region shows that vehicle alone; a car the profile has
    // lost its role on renders as not found.
    if (!tab.carID.empty()) {
      auto one = car(tab.profileID, tab.carID);
      if (one) shown = std::move(*one);
      else if (!one.error().is("not_found")) return std::unexpected(one.error());
    }
  } else {
    auto listed = MOVANTRA_TRY(cars(tab.profileID, &opts));
    shown = std::move(listed);
  }
  ai::State ai = tab.ai;
  if (deps_.aiStates) std::tie(ai.Enabled, ai.KeyPresent) = deps_.aiStates->get(tab.profileID);
  SectionData d = tabSection(tab, shown, s.localizer(), ai, s.request());
  const std::string key = ledger::sectionKey(tab.profileID, d);
  auto event = memo_->get(key, shown, [&] {
    auto orders = views::sortForView(*shown, opts);
    d.comparison = &orders.Comparison;
    return web::render([&](web::Html& h) { MainContent(h, sections(), d); });
  });
  // The sidebar's entries of the car page carry the same counts as its tab
  // bar: they are patched with it.
  std::optional<web::TrustedHtml> nav;
  if (oneCar && shown->size() == 1 && section->carTabs)
    if (auto tabs = section->carTabs(shown->front()); !tabs.empty())
      nav = web::render(
          [&](web::Html& h) { ui::SideSubnav(h, buildCarNav(s.text(), tab.detailTab, tabs, tab.carID)); });
  if (auto r = s.event(*event); !r || !nav) return r;
  return s.byID(*nav);
}

void Pages::renderSection(http::Request& req, http::ResponseWriter& w, const std::string& view,
                          const std::string& chart, int year, const std::string& detailTab,
                          const std::string& carID) const {
  std::string profileID = actingProfileID(req);
  const views::ViewOpts opts = views::parseViewOpts(req);
  auto shown = cars(profileID, &opts);
  if (!shown) {
    log::Error("failed to list cars", {{"error", shown.error()}});
    return http::plainText(w, 500, "Internal server error");
  }
  // The frame lists the vehicles in the order of the read.
  auto framed = deps_.caches.vehicles ? frame(profileID, nullptr) : cars(profileID, nullptr);
  if (!framed) {
    log::Error("failed to list cars", {{"error", framed.error()}});
    return http::plainText(w, 500, "Internal server error");
  }
  renderPage(req, w, view, chart, year, detailTab, carID, **framed, *shown);
}

namespace {

// Stand-ins of the tab id and the script nonce while a page is made to be
// kept: of the same length and alphabet as theirs (nothing escapes them),
// random, so that the page holds them nowhere else.
const std::string& tabIdHole() {
  static const std::string hole = newULID();
  return hole;
}

const std::string& nonceHole() {
  static const std::string hole = [] {
    std::string n;
    do n = http::newScriptNonce();
    while (n.find_first_of("+/") != std::string::npos);
    return n;
  }();
  return hole;
}

// A kept page is compressed once per write and encoding, not per answer,
// so it takes a brotli quality above the 3 of the answers compressed as
// they go.
constexpr int kKeptBrotliQuality = 5;

// Where the page holds the stand-ins, in page order: value 0 the tab id, 1 the nonce.
std::vector<http::KeptHole> holesOf(std::string_view page) {
  std::vector<http::KeptHole> holes;
  for (std::size_t value : {0, 1}) {
    const std::string& hole = value == 0 ? tabIdHole() : nonceHole();
    for (auto at = page.find(hole); at != std::string_view::npos; at = page.find(hole, at + hole.size()))
      holes.push_back({.at = at, .value = value});
  }
  std::sort(holes.begin(), holes.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  return holes;
}

}  // namespace

void Pages::renderPage(http::Request& req, http::ResponseWriter& w, const std::string& view, const std::string& chart,
                       int year, const std::string& detailTab, const std::string& carID,
                       const std::vector<model::CarAnalysis>& frameCars, const SharedCars& shownList) const {
  const std::vector<model::CarAnalysis>& shown = *shownList;
  std::string profileID = actingProfileID(req);
  views::ViewOpts opts = views::parseViewOpts(req);
  std::string tabID = newULID();
  ui::LocText text(i18n::FromCtx(req));
  const Section* section = sections().of(view);

  SectionData d{.view = view,
                .vehicles = &shown,
                .comparison = nullptr,
                .carID = carID,
                .detailTab = detailTab,
                .chart = chart,
                .opts = opts,
                .year = year,
                .req = &req};
  d.loc = text.localizer();
  d.ai = ai::StateFromCtx(req);
  ui::Component headerActions;
  if (section && section->headerActions) headerActions = [&](web::Html& h) { section->headerActions(h, d.loc); };
  // Everything the main region is made of besides the vehicles: what the
  // region names, the request's query and cookies (the view options, the
  // theme), every write since (documents, settings, the narratives are no
  // part of the vehicles) and the minute of the clock.
  std::string key;
  for (std::string_view part :
       {std::string_view(profileID), std::string_view(d.loc.locale()), std::string_view(view), std::string_view(carID),
        std::string_view(chart), std::string_view(detailTab), std::string_view(d.ai.Provider.ID),
        std::string_view(req.path), std::string_view(req.rawQuery)}) {
    key += part;
    key += '\x1f';
  }
  for (std::string_view name : {"Cookie", "Accept-Language"})
    for (const auto& value : req.headers.values(name)) {
      key += value;
      key += '\x1e';
    }
  key += fmt::format("{}|{}|{}|{}|{}|{}", year, d.ai.Enabled, d.ai.KeyPresent, db::writeGeneration(),
                     std::chrono::floor<std::chrono::minutes>(model::now()).time_since_epoch().count(),
                     static_cast<const void*>(&frameCars));
  auto mainRegion = [&](web::Html& h) {
    auto main = pageMemo_->get(key, shownList, [&] {
      auto orders = views::sortForView(shown, opts);
      d.comparison = &orders.Comparison;
      return web::render([&](web::Html& h) { MainContent(h, sections(), d); });
    });
    h.raw(web::TrustedHtml(*main));
  };
  std::optional<std::string> update = deps_.frame.updateAvailable();

  // The frame around the region, for the tab id.
  auto layout = [&](const std::string& tab) {
    ui::LayoutOpts o;
    // A reloaded page names the tab it was before (X-Previous-Tab), so that
    // it follows that tab's scan jobs; the page head provides the headers.
    o.Init = "@get('/api/sse?region=carlist', {headers: window.__liveHeaders ? window.__liveHeaders() : {}})";
    o.Title = titleForView(text, sections(), view);
    if (section) o.Active = section->menu;
    o.Profiles = deps_.frame.profiles();
    o.ActiveProfileID = profileID;
    o.Version = deps_.version;
    o.DemoMode = deps_.demoMode;
    o.SignupURL = deps_.signupURL;
    o.Signals = views::sectionSignals(tab, view, chart, detailTab, year, carID, opts);
    o.CarCount = static_cast<int64_t>(frameCars.size());
    o.GarageURL = deps_.frame.garageURL(profileID);
    if (update) o.UpdateAvailable = *update;
    if (section && section->yearOptions) {
      o.Year = year;
      o.YearOptions = section->yearOptions(shown, year);
      o.YearPath = section->yearPath;
    }
    o.Greeting = section && section->greeting;
    auto capture = captureCarContext(frameCars, carID);
    for (auto& [id, name] : capture.cars) o.CaptureCars.push_back({id, name});
    o.CaptureCarID = capture.selected;
    o.MileageBillingOn = true;
    o.CaptureLookup = [loc = text.localizer()](web::Html& h) {
      ui::AusweisLookupField(h, loc, {.ExtraClass = "capture-sheet__lookup"});
    };
    o.CaptureScanOverlay = [loc = text.localizer()](web::Html& h) { ui::AusweisScanOverlay(h, loc); };
    if (deps_.trips) o.CaptureClients = tripClients(*deps_.trips, profileID);
    if (section && section->reads == SectionReads::OneCar && !carID.empty())
      for (const auto& a : shown)
        if (a.Car.ID == carID) {
          o.SubnavParent = section->menu;
          if (section->carTabs) o.Subnav = buildCarNav(text, detailTab, section->carTabs(a), carID);
          break;
        }
    return o;
  };

  const std::string nonce = http::scriptNonce(req);
  if (nonce.size() != nonceHole().size()) {
    // Without a script policy of that form the page is made for this answer alone.
    auto r = ui::RenderLayout(req, w, layout(tabID), headerActions, mainRegion);
    if (!r) log::Debug("failed to render section: client gone", {{"view", view}});
    return;
  }
  // The whole page is kept: by the region's names, what the frame reads
  // besides (the theme, the update check) and the data it shows. The tab id
  // and the nonce are holes that each answer fills.
  const std::string theme = ui::ThemeFromCtx(req);
  std::string pageKey = key;
  pageKey += '\x1d';
  pageKey += theme;
  pageKey += '\x1d';
  pageKey += update ? "1" + *update : std::string("0");
  auto kept = answers_->get(pageKey, shownList, [&] {
    ui::Frame f(text.localizer(), theme);
    f.nonce = nonceHole();
    web::Html h;
    ui::Layout(h, f, layout(tabIdHole()), headerActions, mainRegion);
    std::string page(h.str());
    auto holes = holesOf(page);
    return std::make_shared<const http::KeptBody>(std::move(page), std::move(holes),
                                                  std::vector<std::size_t>{tabIdHole().size(), nonceHole().size()},
                                                  kKeptBrotliQuality);
  });
  const std::string_view values[] = {tabID, nonce};
  const std::string encoding = http::chainEncoding(req);
  std::optional<std::string> body;
  if (encoding == "zstd" || encoding == "br") body = kept->answer(encoding, values);
  w.header().set("Content-Type", "text/html; charset=utf-8");
  if (body) w.header().set("Content-Encoding", encoding);
  else body = kept->answer("", values);
  // The page is written whole, or the browser took less of it.
  if (!body || w.write(*body) < body->size()) log::Debug("failed to render section: client gone", {{"view", view}});
}

void Pages::CarPage(http::Request& req, http::ResponseWriter& w, const Section& section) const {
  std::string carID = req.param("id");
  std::string profileID = actingProfileID(req);
  auto one = car(profileID, carID);
  // A car without a role for the profile is not among its vehicles: the
  // page shows the not-found section, and nothing of that car is read.
  if (!one && !one.error().is("not_found")) {
    log::Error("failed to check car access", {{"error", one.error()}});
    return http::plainText(w, 500, "Internal server error");
  }
  SharedCars shown = one ? std::move(*one) : noCars();
  auto vehicles = frame(profileID, nullptr);
  if (!vehicles) {
    log::Error("failed to list cars", {{"error", vehicles.error()}});
    return http::plainText(w, 500, "Internal server error");
  }
  std::string tab = web::queryParam(req.rawQuery, "tab");
  if (!sections().isCarTab(tab)) tab = std::string(live::kOverviewTab);
  renderPage(req, w, section.view, web::queryParam(req.rawQuery, "chart"), 0, tab, carID, **vehicles, shown);
}

void Pages::Papiere(http::Request& req, http::ResponseWriter& w) const {
  std::string profileID = actingProfileID(req);
  auto listed = this->cars(profileID, nullptr);
  if (!listed) {
    log::Error("failed to list cars", {{"error", listed.error()}});
    return http::plainText(w, 500, "Internal server error");
  }
  const SharedCars& cars = *listed;
  i18n::Localizer loc = i18n::FromCtx(req);
  web::Html h;
  h.setScriptNonce(http::scriptNonce(req));
  h.raw(web::TrustedHtml("<!doctype html>"));
  h.open("html", {{"lang", loc.locale()}});
  ui::PageHead(h, loc, {.title = loc.T("papiere.title"), .standalone = true});
  h.el("body", {{"class", "glovebox-body"}}, [&] {
    if (const auto& papers = sections().papers()) papers(h, req, *cars, profileID);
    else h.el("section", {{"class", "section section--empty"}, {"data-view", "papiere"}});
  });
  h.close("html");
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.header().set(kPapersCacheHeader, papersCacheName(req));
  if (w.write(h.str()) < h.str().size()) log::Debug("failed to render papiere: client gone", {});
}

std::string papersCacheName(const http::Request& req) {
  // Only a profile anyone at this browser may open anyway is kept for
  // offline use; a protected one's papers stay on the server.
  const auth::Profile* p = auth::ProfileFromCtx(req);
  if (!p || p->Protected || p->ID.empty()) return "none";
  return p->ID;
}

void Pages::Register(http::Router& app) {
  Register([&app](std::string_view path, http::Handler h) { app.get(path, std::move(h)); });
}

void Pages::Register(const std::function<void(std::string_view path, http::Handler)>& get) {
  for (const auto& section : sections().sections()) {
    const Section* s = &section;
    http::Handler page;
    if (s->reads == SectionReads::OneCar) {
      page = [this, s](http::Request& req, http::ResponseWriter& w) { CarPage(req, w, *s); };
    } else {
      page = [this, s](http::Request& req, http::ResponseWriter& w) {
        SectionQuery q = s->query ? s->query(req, w) : SectionQuery{};
        renderSection(req, w, s->view, q.chart, q.year, std::string(live::kOverviewTab), "");
      };
    }
    for (const auto& path : s->paths) get(path, page);
  }
  get("/papiere", [this](http::Request& req, http::ResponseWriter& w) { Papiere(req, w); });
}

}  // namespace movantra::features::frame
