// The per-tab event stream: connecting, the tab map, the batching loop and
// the end of a stream.
#include <algorithm>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

#include "auth/local_auth.hpp"
#include "core/freed.hpp"
#include "core/ulid.hpp"
#include "http/compress.hpp"
#include "i18n/i18n.hpp"
#include "ui/ui.hpp"
#include "views/viewopts.hpp"
#include "live/live.hpp"
#include "web/signals.hpp"
#include "web/sse.hpp"

namespace movantra::live {

bool TickStats::record(Duration d) {
  buf[static_cast<std::size_t>(pos)] = d;
  pos = (pos + 1) % kSize;
  if (n < kSize) ++n;
  return n == kSize && pos == 0;
}

std::tuple<Duration, Duration, Duration> TickStats::summary() const {
  if (n == 0) return {Duration{}, Duration{}, Duration{}};
  std::vector<Duration> v(buf.begin(), buf.begin() + n);
  std::sort(v.begin(), v.end());
  return {v.front(), v[static_cast<std::size_t>(n / 2)], v.back()};
}

RegionSSEResult RegionSSE(const std::vector<std::string>& regions) {
  RegionSSEResult r;
  r.init = "@get('/api/sse";
  for (std::size_t i = 0; i < regions.size(); ++i) {
    r.init += i == 0 ? "?region=" : "&region=";
    r.init += regions[i];
  }
  r.init += "')";
  r.signals = R"({"tabId":")" + newULID() + R"(","_exporting":false})";
  return r;
}

namespace {

std::string percentDecode(std::string_view s) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Every value of a repeated query parameter, in order.
std::vector<std::string> queryValues(std::string_view raw, std::string_view name) {
  std::vector<std::string> out;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    auto eq = part.find('=');
    if (percentDecode(part.substr(0, eq)) != name) continue;
    out.push_back(eq == std::string_view::npos ? std::string{} : percentDecode(part.substr(eq + 1)));
  }
  return out;
}

int currentYear(Clock::time_point now) {
  std::time_t t = Clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

// The encoding of the stream: brotli first, then zstd, gzip and deflate,
// among those the browser accepts (q above 0).
std::string streamEncoding(std::string_view accept) {
  std::map<std::string, bool, std::less<>> accepted;
  bool star = false;
  while (!accept.empty()) {
    auto comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view{} : accept.substr(comma + 1);
    auto semi = item.find(';');
    std::string name;
    for (char c : item.substr(0, semi))
      if (c != ' ' && c != '\t') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool ok = true;
    if (semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      auto q = params.find("q=");
      if (q != std::string_view::npos) {
        std::string v(params.substr(q + 2));
        ok = std::atof(v.c_str()) > 0;
      }
    }
    if (name == "*") star = ok;
    else if (!name.empty()) accepted[name] = ok;
  }
  for (std::string_view enc : {"br", "zstd", "gzip", "deflate"}) {
    auto it = accepted.find(enc);
    if (it != accepted.end() ? it->second : star) return std::string(enc);
  }
  return {};
}

constexpr std::size_t kStreamWindow = std::size_t(64) << 10;
constexpr int kStreamBrotliQuality = 0;

// Compresses everything written through it; each flush sends a complete
// block so that the browser can act on every event at once.
class EncodingWriter final : public http::WriterWrapper {
 public:
  EncodingWriter(http::ResponseWriter& inner, std::unique_ptr<http::Encoder> enc)
      : WriterWrapper(inner), enc_(std::move(enc)) {}

  std::size_t write(std::string_view data) override {
    if (failed_) return 0;
    if (inner_.status() == 0) inner_.writeHeader(200);
    std::string out;
    if (!enc_->write(data, out)) {
      failed_ = true;
      return 0;
    }
    if (!out.empty() && inner_.write(out) < out.size()) {
      failed_ = true;
      return 0;
    }
    return data.size();
  }

  void flush() override {
    if (failed_) return;
    std::string out;
    if (!enc_->flush(out)) {
      failed_ = true;
      return;
    }
    if (!out.empty() && inner_.write(out) < out.size()) failed_ = true;
    inner_.flush();
  }

  void finish() {
    if (failed_) return;
    std::string out;
    if (enc_->finish(out) && !out.empty()) inner_.write(out);
  }

 private:
  std::unique_ptr<http::Encoder> enc_;
  bool failed_ = false;
};

// Reads one signal; a value of the wrong type leaves the target as it was.
template <class T>
void readSignal(const web::Signals& sig, std::string_view name, T& target) {
  (void)sig.read({{name, &target}});
}

}  // namespace

const StreamViews::View* StreamViews::of(std::string_view view) const {
  if (auto it = views.find(view); it != views.end()) return &it->second;
  if (auto it = views.find(homeView); it != views.end()) return &it->second;
  return nullptr;
}

bool StreamViews::isCarTab(std::string_view id) const {
  return std::find(carTabIDs.begin(), carTabIDs.end(), id) != carTabIDs.end();
}

std::shared_ptr<Handlers> Handlers::Create(Deps deps, Options opts) {
  return std::shared_ptr<Handlers>(new Handlers(std::move(deps), std::move(opts)));
}

Handlers::Handlers(Deps deps, Options opts)
    : deps_(std::move(deps)), opts_(std::move(opts)), catalogue_(UICatalogue::Standard()) {}

void Handlers::addHooks(StreamHooks hooks) {
  if (hooks.carRole) {
    if (hooks_.carRole) throw std::logic_error("live: a second car role");
    hooks_.carRole = std::move(hooks.carRole);
  }
  for (auto& fn : hooks.opened) hooks_.opened.push_back(std::move(fn));
  for (auto& fn : hooks.rendered) hooks_.rendered.push_back(std::move(fn));
}

http::Handler Handlers::sseHandler() {
  std::weak_ptr<Handlers> weak = shared_from_this();
  return [weak](http::Request& req, http::ResponseWriter& w) {
    if (auto self = weak.lock()) self->LiveSSE(req, w);
    else http::plainText(w, 503, "Service Unavailable");
  };
}

void Handlers::addTabSlot(std::type_index type, std::function<std::unique_ptr<TabSlot>()> make) {
  for (const auto& [t, _] : slotTypes_)
    if (t == type) throw std::logic_error(std::string("a second tab slot of type ") + type.name());
  slotTypes_.emplace_back(type, std::move(make));
}

std::shared_ptr<TabState> Handlers::getOrCreateTab(const TabArgs& a) {
  std::shared_ptr<TabState> tab;
  bool resumed = false;
  {
    std::lock_guard lock(tabsMu_);
    auto now = this->now();
    for (auto it = tabs_.begin(); it != tabs_.end();) {
      const Entry& e = it->second;
      if (it->first != a.tabID && e.lastSeen != Clock::time_point{} && now - e.lastSeen > opts_.evictAfter) {
        log::Debug("sse: evicting stale tab", {{"tabId", it->first}});
        it = tabs_.erase(it);
      } else {
        ++it;
      }
    }
    auto it = tabs_.find(a.tabID);
    if (it != tabs_.end()) {
      resumed = true;
      it->second.lastSeen = Clock::time_point{};
      ++it->second.open;
      tab = it->second.tab;
    } else {
      tab = std::make_shared<TabState>();
      tab->profileID = a.profileID;
      tab->view = a.view;
      tab->chart = a.chart;
      tab->detailTab = a.detailTab;
      tab->year = a.year;
      tab->sortField = a.sortField;
      tab->sortDesc = a.sortDesc;
      tab->toggles = a.toggles;
      tab->listSortField = a.listSortField;
      tab->listSortDesc = a.listSortDesc;
      for (const auto& [_, make] : slotTypes_) tab->slots.add(make());
      tabs_.emplace(a.tabID, Entry{tab, Clock::time_point{}, 1});
    }
  }
  if (resumed) {
    // Outside the map lock: a stream of the same tab may be rendering.
    std::lock_guard lock(tab->mu);
    log::Attrs attrs{{"tabId", a.tabID}};
    tab->slots.resumeAttrs(attrs);
    log::Debug("sse: resuming existing tab state", std::move(attrs));
    tab->view = a.view;
    tab->chart = a.chart;
    tab->detailTab = a.detailTab;
    tab->year = a.year;
    // The tab renders for whoever is signed in now, never for the profile
    // that happened to open it.
    tab->profileID = a.profileID;
  }
  return tab;
}

void Handlers::streamEnded(const std::string& tabID) {
  std::lock_guard lock(tabsMu_);
  auto it = tabs_.find(tabID);
  if (it == tabs_.end()) return;
  if (it->second.open > 0) --it->second.open;
  if (it->second.open == 0) it->second.lastSeen = now();
}

std::size_t Handlers::tabCount() const {
  std::lock_guard lock(tabsMu_);
  return tabs_.size();
}

std::shared_ptr<TabState> Handlers::findTab(std::string_view tabID) const {
  std::lock_guard lock(tabsMu_);
  auto it = tabs_.find(tabID);
  return it == tabs_.end() ? nullptr : it->second.tab;
}

void Handlers::LiveSSE(http::Request& req, http::ResponseWriter& w) {
  // The page signals with their defaults.
  TabArgs a;
  std::string carID;
  std::optional<bool> listSortDesc;
  auto sig = web::ReadSignals(req);
  if (sig) {
    readSignal(*sig, "tabId", a.tabID);
    readSignal(*sig, "view", a.view);
    readSignal(*sig, "chart", a.chart);
    readSignal(*sig, "detailTab", a.detailTab);
    readSignal(*sig, "year", a.year);
    readSignal(*sig, "carId", carID);
    readSignal(*sig, "sort_field", a.sortField);
    readSignal(*sig, "sort_desc", a.sortDesc);
    readSignal(*sig, "list_sort_field", a.listSortField);
    bool v = true;
    if (sig->has("list_sort_desc") && sig->read({{"list_sort_desc", &v}})) listSortDesc = v;
  }
  if (a.tabID.empty()) a.tabID = newULID();
  // What the page did not name comes from the view's section.
  if (a.view.empty()) a.view = views_.homeView;
  const StreamViews::View* section = views_.of(a.view);
  if (a.chart.empty() && section) a.chart = section->defaultChart;
  if (!views_.isCarTab(a.detailTab)) a.detailTab = std::string(kOverviewTab);
  if (a.year == 0 && !(section && section->allYears)) a.year = currentYear(now());
  const views::ViewOpts defaults;
  if (a.sortField.empty()) a.sortField = defaults.SortField;
  if (a.listSortField.empty()) a.listSortField = defaults.ListSortField;
  a.listSortDesc = listSortDesc.value_or(true);
  for (auto& [k, v] : views::parseToggleSignals(req)) a.toggles[k] = v;

  log::Info("sse: client connected", {{"remote", req.remoteAddr}, {"tabId", a.tabID}, {"sortField", a.sortField}});

  // The acting profile, resolved from this request on every connect.
  const auth::Profile* prof = auth::ProfileFromCtx(req);
  a.profileID = prof && !prof->ID.empty() ? prof->ID : "default";

  // The server's write timeout applies to each send, not to the whole
  // answer, so a long stream keeps it: a browser that stops reading fails the
  // send after it instead of holding this task forever.

  // The stream compresses its own output. Its encoder lives as long as the
  // tab stays open, so it is kept small: a 64 KiB window (about what one
  // region's markup repeats within) at brotli's fastest quality, about
  // 134 KiB per tab. Quality 2 and up keep a hash table of their own that
  // makes it 550-700 KiB whatever the window, for re-renders of a region
  // that are a few kilobytes smaller on the wire.
  std::unique_ptr<EncodingWriter> enc;
  http::ResponseWriter* out = &w;
  if (std::string e = streamEncoding(req.headers.get("Accept-Encoding")); !e.empty()) {
    if (auto encoder = http::makeEncoder(e, kStreamWindow, kStreamBrotliQuality)) {
      w.header().set("Content-Encoding", e);
      w.header().add("Vary", "Accept-Encoding");
      enc = std::make_unique<EncodingWriter>(w, std::move(*encoder));
      out = enc.get();
    }
  }
  // The stream ends with the process (drainCtx) or with its browser.
  Context ctx = Context::WithCancel(deps_.drainCtx);

  // The subscription comes before the answer's headers and the first render:
  // an event published once the browser has an answer, or while the regions
  // render, waits in the channel and renders them again after, where it would
  // otherwise reach no one.
  EventBus::Receiver ch;
  if (deps_.bus) {
    ch = deps_.bus->Subscribe(ctx, a.tabID);
    log::Info("sse: subscribed to event bus", {{"remote", req.remoteAddr}, {"tabId", a.tabID}});
  }

  web::SSE sse(*out);
  ui::LocText text(i18n::FromCtx(req));

  // The tab and the regions it asks for (known ones only, repeats kept).
  auto tab = getOrCreateTab(a);
  std::vector<std::string> regions;
  for (auto& r : queryValues(req.rawQuery, "region"))
    if (regions_.find(r)) regions.push_back(std::move(r));

  std::vector<model::Event> batch;
  auto finishStream = [&] {
    log::Info("sse: client disconnected", {{"remote", req.remoteAddr}});
    streamEnded(a.tabID);
    ctx.cancel();  // the bus closes the subscription now, on this thread
    if (ch) {
      // What it holds is all that will come; never wait on it, so a bus
      // that is already gone cannot hold the stream open.
      while (auto ev = ch->tryPop()) batch.push_back(std::move(*ev));
      if (deps_.bus) deps_.bus->Reschedule(batch);
    }
    if (enc) enc->finish();
  };

  {
    std::lock_guard lock(tab->mu);
    tab->carID = carID;
    tab->regions = regions;
    tab->ai = ai::StateFromCtx(req);
    // The first render of each region.
    Stream s(sse, *tab, *this, text, ctx, &req);
    for (const auto& id : regions) {
      const LiveRegion* r = regions_.find(id);
      if (!r || !r->render) continue;
      if (auto res = r->render(s); !res) {
        if (!isClientGone(res.error()) && !s.gone())
          log::Error("sse: failed initial region render",
                     {{"region", id}, {"error", res.error()}, {"remote", req.remoteAddr}});
        finishStream();
        return;
      }
    }
  }
  // A page's tabs open their streams together, and one event reaches every
  // open stream at once: what their renders freed goes back soon after.
  RequestMemoryTrim();

  if (!ch) {
    finishStream();
    return;
  }
  // A reloaded page names the tab it was before (another one, of a sane
  // length): only that page, the same browser tab, takes over what the old
  // one followed.
  if (!hooks_.opened.empty()) {
    std::string prev(req.headers.get("X-Previous-Tab"));
    if (prev == a.tabID || prev.size() > 64) prev.clear();
    for (const auto& opened : hooks_.opened) opened(a.profileID, a.tabID, prev);
  }

  // The batching loop.
  using Steady = std::chrono::steady_clock;
  auto lastWrite = Steady::now();
  Steady::time_point due{};
  while (!ctx.cancelled()) {
    auto nowS = Steady::now();
    Duration wait = batch.empty() ? opts_.keepAlive - (nowS - lastWrite) : due - nowS;
    if (wait > Duration::zero()) {
      if (auto ev = ch->popFor(wait)) {
        if (batch.empty()) due = Steady::now() + opts_.batchWindow;
        batch.push_back(std::move(*ev));
        continue;
      }
      if (ch->closed()) break;
      continue;  // woken early or the wait ended: recompute
    }
    if (!batch.empty()) {
      auto start = Steady::now();
      {
        std::lock_guard lock(tab->mu);
        Stream s(sse, *tab, *this, text, ctx, &req);
        if (!processTick(s, *ch, batch)) break;  // undelivered: handed back below
        if (tab->stats.record(Steady::now() - start)) {
          auto [mn, p50, mx] = tab->stats.summary();
          auto us = [](Duration d) { return Duration(std::chrono::round<std::chrono::microseconds>(d)); };
          log::Info("sse: render stats (last 300 renders)",
                    {{"min", us(mn)}, {"p50", us(p50)}, {"max", us(mx)}, {"remote", req.remoteAddr}});
          tab->stats = TickStats{};
        }
      }
      batch.clear();
      RequestMemoryTrim();
    } else {
      // Nothing happened for a while: a comment line, which the browser
      // ignores, tells whether it is still there.
      constexpr std::string_view kComment = ": keep-alive\n\n";
      if (out->write(kComment) < kComment.size()) {
        ctx.cancel();
        break;
      }
      out->flush();
    }
    lastWrite = Steady::now();
  }
  finishStream();
}

}  // namespace movantra::live
