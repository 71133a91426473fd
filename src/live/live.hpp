#pragma once
// The live-update engine: one server-sent-event stream per browser tab
// (GET "/api/sse"). Bus events for the tab are collected for a short window
// after the first one and then turned, in one batch, into dialogs, toasts,
// form errors, signal patches and scripts, followed by one fresh render of
// each live region of the page whose interest matches, and finally the
// release of the page's busy guard ($_busy).
//
//   auto live = live::Handlers::Create({.bus = bus, .drainCtx = app});
//   live->addHooks({.carRole = roleOf});
//   live->catalogue().addDialog("ui.car.edit", "failed to render car form modal",
//                               model::Access::Edit, renderCarForm);
//   live->regions().add({"carlist", live::everyNonUIEvent, renderCarList});
//   api->get("/sse", live->sseHandler());
//
// Register catalogue kinds, regions and hooks before serving; they
// are read without a lock afterwards.
#include <any>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ai/ai.hpp"
#include "bus/bus.hpp"
#include "core/context.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "live/hooks.hpp"
#include "live/tab_slots.hpp"
#include "log/log.hpp"
#include "model/access.hpp"
#include "model/event.hpp"
#include "web/html.hpp"
#include "web/text.hpp"

namespace movantra::http {
class Router;
}
namespace movantra::web {
class SSE;
}

namespace movantra::live {

using EventBus = bus::BasicEventBus<model::Event>;
using EventChannel = Channel<model::Event>;
using Clock = std::chrono::system_clock;

// The car page's first tab: where every page starts, and what a tab id that
// names no registered tab becomes.
inline constexpr std::string_view kOverviewTab = "overview";

// What a connecting stream takes from the views the program registered
// when its page names less: the view of a page that names none, each view's
// first chart and whether its year 0 stands for every year, and the car tab
// ids. Set once before serving, read without a lock afterwards.
struct StreamViews {
  struct View {
    std::string defaultChart;
    bool allYears = false;
  };
  std::string homeView;
  std::map<std::string, View, std::less<>> views;
  std::vector<std::string> carTabIDs;

  // The view's entry; a view not listed has the home view's; null without either.
  const View* of(std::string_view view) const;
  bool isCarTab(std::string_view id) const;
};

// Render times of one tab: a ring of the last 300.
struct TickStats {
  static constexpr int kSize = 300;
  std::array<Duration, kSize> buf{};
  int n = 0;
  int pos = 0;

  // Stores d; true when this completed a full round of 300 (the caller logs
  // the summary and resets).
  bool record(Duration d);
  // (min, median, max) of the filled slots; zeros when empty.
  std::tuple<Duration, Duration, Duration> summary() const;
};

// The live state of one browser tab. `mu` is held by the stream that renders
// into the tab (connect render and each batch), so two streams of one tab id
// never interleave their reads and writes of these fields.
struct TabState {
  std::mutex mu;
  std::string profileID;
  std::string view;
  std::string carID;
  std::string chart;
  std::string detailTab;
  int year = 0;
  std::string sortField;
  bool sortDesc = false;
  std::map<std::string, bool, std::less<>> toggles;
  std::string listSortField;
  bool listSortDesc = true;
  TickStats stats;
  // Card state of the upload widgets open in the tab, owned by the upload
  // card patcher; a carlist render resets it.
  std::any uplCards;
  std::vector<std::string> regions;
  // The AI switches of the profile as the connecting request saw them.
  ai::State ai;
  // What the features keep of the tab (Handlers::addTabSlot).
  TabSlots slots;
};

// What a connecting stream asks for.
struct TabArgs {
  std::string tabID;
  std::string view;
  std::string chart;
  std::string detailTab;
  int year = 0;
  std::string sortField;
  bool sortDesc = false;
  std::map<std::string, bool, std::less<>> toggles;
  std::string listSortField;
  bool listSortDesc = true;
  std::string profileID;
};

// What a dialog needs of the tab's profile on the event's CarID before it
// renders.

class Handlers;

// One batch's view of a tab's stream: the writer, the tab and the engine,
// with the ways output reaches the page. A write that fails because the
// browser went away ends the stream after the batch.
class Stream {
 public:
  Stream(web::SSE& sse, TabState& tab, const Handlers& h, const web::Text& text, Context ctx,
         const http::Request* request = nullptr);

  TabState& tab() { return tab_; }
  const Handlers& handlers() const { return h_; }
  const web::Text& text() const { return text_; }
  // The reader's language the text speaks (German for a text without one).
  const i18n::Localizer& localizer() const { return loc_; }
  const Context& context() const { return ctx_; }
  // The request that opened the stream, with the values its middleware set.
  const http::Request* request() const { return request_; }

  // The tab profile's role on a car (empty: none).
  std::string carRole(std::string_view carID) const;
  bool may(std::string_view carID, model::Access need) const { return model::roleAllows(carRole(carID), need); }

  // Prepended to the body, in place of any element with the same root id.
  Result<void> dialog(const web::TrustedHtml& html);
  // Prepended to "#toast-stack".
  Result<void> toast(const web::TrustedHtml& html);
  // The message as text in the form-error line of the open dialog.
  Result<void> formError(std::string_view message);
  // A JSON object merged into the page's signals.
  Result<void> signals(std::string_view json);
  Result<void> script(std::string_view js);
  // Replaces the page element with the markup's id.
  Result<void> byID(const web::TrustedHtml& html);
  // Sends an event text made once for many streams (web::sse::mergeFragments).
  Result<void> event(std::string_view text);
  Result<void> bySelector(std::string_view selector, const web::TrustedHtml& html);
  // Removes every element the selector matches, in document order.
  Result<void> remove(std::string_view selector);

  // Whether a write found the browser gone.
  bool gone() const { return ctx_.cancelled(); }

 private:
  Result<void> checked(Result<void> r);
  web::SSE& sse_;
  TabState& tab_;
  const Handlers& h_;
  const web::Text& text_;
  i18n::Localizer loc_;
  Context ctx_;
  const http::Request* request_ = nullptr;
};

// True when err only means the browser went away.
bool isClientGone(const Error& err);
// DEBUG with ": client gone" for a vanished browser, ERROR with the error
// otherwise.
void reportError(const Error& err, std::string_view message, log::Attrs attrs = {});

// ---- the UI event catalogue

// Does what one "ui." kind asks for; failures are reported inside.
using KindHandler = std::function<void(Stream&, const model::Event&)>;
// Builds a dialog, or nothing when it is skipped (its own loaders log why).
using DialogRender = std::function<std::optional<web::TrustedHtml>(Stream&, const model::Event&)>;

class UICatalogue {
 public:
  // The kinds the engine itself renders: toast, form error, dialog closing
  // and the progress signals.
  static UICatalogue Standard();

  void add(std::string kind, KindHandler h);
  // A dialog kind: with need above None, the dialog renders only when the
  // tab's profile has that role on the event's CarID (no log otherwise).
  // failure is the message a failed write is reported under.
  void addDialog(std::string kind, std::string failure, model::Access need, DialogRender render);
  const KindHandler* find(std::string_view kind) const;
  bool has(std::string_view kind) const { return find(kind) != nullptr; }

 private:
  std::map<std::string, KindHandler, std::less<>> kinds_;
};

// The upload cards of the gate-free rails ("ui.upload.card"): the event's
// card replaces its slot in the tab's uplCards and the rail's card container
// is rendered again in slot order; a failed file with a reason also shows one
// error notice.
void patchUploadCard(Stream& s, const model::Event& ev);
// {"_upl_<token>_pct": pct, "_upl_<token>_phase": phase}; the phase only
// when not empty.
std::string uploadPhaseSignals(std::string_view instanceID, std::string_view phase, int pct);
void patchUploadPhase(Stream& s, const model::Event& ev);

// ---- live regions

using Interest = std::function<bool(const model::Event&)>;
using RegionRender = std::function<Result<void>(Stream&)>;

struct LiveRegion {
  std::string id;  // also the id of the region's root element
  Interest interest;
  RegionRender render;  // empty: the region renders nothing yet
};

// True at the first prefix the event type begins with.
Interest types(std::vector<std::string> prefixes);
// Every event but "ui." and "internal." ones: domain events, achievements, "tick".
bool everyNonUIEvent(const model::Event& ev);
bool tickInterest(const model::Event& ev);

// The regions the features added, each with its interest; empty at start.
class RegionTable {
 public:
  // Adds the region, or replaces the one of the same id.
  void add(LiveRegion r);
  // Sets the render function of a row; false when there is no such row.
  bool setRender(std::string_view id, RegionRender render);
  const LiveRegion* find(std::string_view id) const;

 private:
  std::vector<LiveRegion> rows_;
};

// The init expression and initial signals of a page that asks for regions.
struct RegionSSEResult {
  std::string init;     // @get('/api/sse?region=a&region=b')
  std::string signals;  // {"tabId":"<new ULID>","_exporting":false}
};
RegionSSEResult RegionSSE(const std::vector<std::string>& regions);

// ---- the handler group

struct Options {
  Duration batchWindow = std::chrono::milliseconds(33);
  Duration evictAfter = std::chrono::seconds(60);
  // A comment line after this long without output, so that a browser that
  // went away is noticed by the failing write.
  Duration keepAlive = std::chrono::seconds(15);
  std::function<Clock::time_point()> now;  // empty: the system clock
};

struct Deps {
  std::shared_ptr<EventBus> bus;
  Context drainCtx = Context::Background();
};

class Handlers : public std::enable_shared_from_this<Handlers> {
 public:
  static std::shared_ptr<Handlers> Create(Deps deps, Options opts = {});

  UICatalogue& catalogue() { return catalogue_; }
  const UICatalogue& catalogue() const { return catalogue_; }
  RegionTable& regions() { return regions_; }
  const RegionTable& regions() const { return regions_; }
  // What a connecting stream takes of the registered views; set once before
  // serving. None until then.
  void useViews(StreamViews views) { views_ = std::move(views); }
  const StreamViews& views() const { return views_; }
  const Deps& deps() const { return deps_; }
  // Adds what the features call on every stream (StreamHooks); a second car
  // role is a fault of the program and throws std::logic_error.
  void addHooks(StreamHooks hooks);
  const StreamHooks& hooks() const { return hooks_; }
  // Every tab made from then on gets an empty slot of type T; adding T
  // twice is a fault of the program and throws std::logic_error.
  template <class T>
  void addTabSlot() {
    addTabSlot(typeid(T), [] { return std::make_unique<T>(); });
  }
  const Options& options() const { return opts_; }
  Clock::time_point now() const { return opts_.now ? opts_.now() : Clock::now(); }

  // GET "/api/sse".
  void LiveSSE(http::Request& req, http::ResponseWriter& w);
  http::Handler sseHandler();

  // The tab's state, resumed or new; sweeps out tabs disconnected longer
  // than evictAfter first.
  std::shared_ptr<TabState> getOrCreateTab(const TabArgs& a);
  // Stamps the end of one stream of the tab.
  void streamEnded(const std::string& tabID);
  std::size_t tabCount() const;
  std::shared_ptr<TabState> findTab(std::string_view tabID) const;

  // Renders one batch into the tab. Events already waiting in ch are taken
  // in first (appended to batch). False when ch turned out closed: nothing
  // rendered and batch holds everything undelivered.
  bool processTick(Stream& s, EventChannel& ch, std::vector<model::Event>& batch) const;

  // Publishes ev for the tab named by the request's "tabId" signal (a
  // request without one reaches no tab).
  void publishUI(const http::Request& req, model::Event ev) const;

 private:
  Handlers(Deps deps, Options opts);
  struct Entry {
    std::shared_ptr<TabState> tab;
    Clock::time_point lastSeen{};  // zero while a stream is open
    int open = 0;                  // streams of this tab now open
  };

  Deps deps_;
  StreamHooks hooks_;
  Options opts_;
  UICatalogue catalogue_;
  RegionTable regions_;
  StreamViews views_;
  void addTabSlot(std::type_index type, std::function<std::unique_ptr<TabSlot>()> make);
  std::vector<std::pair<std::type_index, std::function<std::unique_ptr<TabSlot>()>>> slotTypes_;
  mutable std::mutex tabsMu_;
  std::map<std::string, Entry, std::less<>> tabs_;
};

}  // namespace movantra::live
