// What a batch does: the delivery ways, the error reporter, the UI event
// catalogue, the live regions and the order of work inside a batch.
#include <cctype>

#include <fmt/format.h>

#include "core/ulid.hpp"
#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "ui/ui.hpp"
#include "web/sse.hpp"
#include "web/widgets.hpp"

namespace movantra::live {

bool isClientGone(const Error& err) {
  if (err.is(web::kClientGone)) return true;
  const std::string& m = err.message;
  return m.find("context canceled") != std::string::npos || m.find("broken pipe") != std::string::npos ||
         m.find("connection reset") != std::string::npos;
}

void reportError(const Error& err, std::string_view message, log::Attrs attrs) {
  if (isClientGone(err)) {
    log::Debug(std::string(message) + ": client gone", attrs);
    return;
  }
  attrs.emplace_back("error", err);
  log::Error(message, attrs);
}

// ---- Stream

Stream::Stream(web::SSE& sse, TabState& tab, const Handlers& h, const web::Text& text, Context ctx,
               const http::Request* request)
    : sse_(sse), tab_(tab), h_(h), text_(text), ctx_(std::move(ctx)), request_(request) {
  if (const auto* t = dynamic_cast<const ui::LocText*>(&text)) loc_ = t->localizer();
}

std::string Stream::carRole(std::string_view carID) const {
  if (carID.empty() || !h_.hooks().carRole) return {};
  return h_.hooks().carRole(tab_.profileID, carID);
}

Result<void> Stream::checked(Result<void> r) {
  if (!r && r.error().is(web::kClientGone)) ctx_.cancel();
  return r;
}

namespace {

// The id of the markup's first element when it is a plain CSS identifier
// (letters, digits, "-" and "_", not starting with a digit); else empty.
std::string rootID(std::string_view html) {
  auto open = html.find('<');
  if (open == std::string_view::npos) return {};
  auto end = html.find('>', open);
  std::string_view tag = html.substr(open, end == std::string_view::npos ? std::string_view::npos : end - open);
  auto at = tag.find(" id=\"");
  if (at == std::string_view::npos) return {};
  tag.remove_prefix(at + 5);
  auto close = tag.find('"');
  if (close == std::string_view::npos || close == 0) return {};
  std::string id(tag.substr(0, close));
  if (id[0] >= '0' && id[0] <= '9') return {};
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return {};
  return id;
}

}  // namespace

Result<void> Stream::dialog(const web::TrustedHtml& html) {
  // A dialog of the same id still in the page (closed, or open from an
  // earlier event) goes first: the library would take a new element under
  // an id it has seen for the old one and never run its opening again.
  if (std::string id = rootID(html.str()); !id.empty())
    if (auto r = checked(sse_.remove_elements("#" + id)); !r) return r;
  return checked(sse_.patch_elements(html, {.selector = "body", .mode = web::Mode::Prepend}));
}

Result<void> Stream::toast(const web::TrustedHtml& html) {
  return checked(sse_.patch_elements(html, {.selector = "#toast-stack", .mode = web::Mode::Prepend}));
}

Result<void> Stream::formError(std::string_view message) {
  // The library drops bare text, so the whole line goes out and replaces
  // the open dialog's one.
  auto line = web::render([&](web::Html& h) { h.el("p", {{"class", "form-error"}, {"role", "alert"}, {"aria-live", "polite"}}, message); });
  return checked(sse_.patch_elements(line, {.selector = "dialog[open] .form-error", .mode = web::Mode::Replace}));
}

Result<void> Stream::signals(std::string_view json) { return checked(sse_.patch_signals(json)); }

Result<void> Stream::script(std::string_view js) { return checked(sse_.execute_script(js)); }

Result<void> Stream::byID(const web::TrustedHtml& html) { return checked(sse_.patch_elements(html)); }

Result<void> Stream::event(std::string_view text) { return checked(sse_.send_event(text)); }

Result<void> Stream::bySelector(std::string_view selector, const web::TrustedHtml& html) {
  return checked(sse_.patch_elements(html, {.selector = std::string(selector)}));
}

Result<void> Stream::remove(std::string_view selector) { return checked(sse_.remove_elements(selector)); }

// ---- the catalogue

void UICatalogue::add(std::string kind, KindHandler h) { kinds_[std::move(kind)] = std::move(h); }

void UICatalogue::addDialog(std::string kind, std::string failure, model::Access need, DialogRender render) {
  add(std::move(kind),
      [failure = std::move(failure), need, render = std::move(render)](Stream& s, const model::Event& ev) {
        if (need != model::Access::None && !s.may(ev.CarID, need)) return;
        auto html = render(s, ev);
        if (!html) return;
        if (auto r = s.dialog(*html); !r) reportError(r.error(), failure);
      });
}

const KindHandler* UICatalogue::find(std::string_view kind) const {
  auto it = kinds_.find(kind);
  return it == kinds_.end() ? nullptr : &it->second;
}

namespace {

// A progress kind: one signal set to the event's percentage.
KindHandler progress(std::string signalPrefix, bool bySlot, std::string failure) {
  return [signalPrefix = std::move(signalPrefix), bySlot, failure = std::move(failure)](Stream& s,
                                                                                      const model::Event& ev) {
    std::string name = bySlot ? signalPrefix + std::to_string(ev.Slot) : signalPrefix;
    auto r = s.signals(fmt::format(R"({{"{}":{}}})", name, ev.Pct));
    if (!r && !isClientGone(r.error())) reportError(r.error(), failure);
  };
}

}  // namespace

UICatalogue UICatalogue::Standard() {
  UICatalogue c;
  c.add("ui.toast", [](Stream& s, const model::Event& ev) {
    auto html = web::render([&](web::Html& h) {
      web::Toast(h, {.ID = "action-toast-" + newULID(), .Text = ev.Message, .Icon = "check-circle-2"}, s.text());
    });
    if (auto r = s.toast(html); !r) reportError(r.error(), "failed to render action toast");
  });
  c.add("ui.form.error", [](Stream& s, const model::Event& ev) {
    if (auto r = s.formError(ev.Message); !r) reportError(r.error(), "failed to patch form error");
  });
  c.add("ui.modal.close", [](Stream& s, const model::Event&) {
    if (auto r = s.script("document.querySelectorAll('dialog[open]').forEach(function(d){d.close()})"); !r)
      reportError(r.error(), "failed to close modal");
  });
  c.add("ui.photo.progress", progress("_photopct", false, "sse: photo progress signal patch failed"));
  c.add("ui.upload.progress", progress("_upl_intake_pct_", true, "sse: upload progress signal patch failed"));
  c.add("ui.upload.card", [](Stream& s, const model::Event& ev) {
    if (!ev.BatchID.empty()) patchUploadCard(s, ev);
  });
  c.add("ui.upload.phase", [](Stream& s, const model::Event& ev) {
    if (!ev.BatchID.empty()) patchUploadPhase(s, ev);
  });
  c.add("ui.ausweis.progress", progress("_ausweispct", false, "sse: ausweis progress signal patch failed"));
  c.add("ui.restore.progress", progress("_restorepct", false, "sse: restore progress signal patch failed"));
  return c;
}

// ---- regions

Interest types(std::vector<std::string> prefixes) {
  return [prefixes = std::move(prefixes)](const model::Event& ev) {
    for (const auto& p : prefixes)
      if (ev.Type.starts_with(p)) return true;
    return false;
  };
}

bool everyNonUIEvent(const model::Event& ev) { return !ev.IsUIEvent() && !ev.IsInternalEvent(); }
bool tickInterest(const model::Event& ev) { return ev.Type == "tick"; }

void RegionTable::add(LiveRegion r) {
  for (auto& row : rows_)
    if (row.id == r.id) {
      row = std::move(r);
      return;
    }
  rows_.push_back(std::move(r));
}

bool RegionTable::setRender(std::string_view id, RegionRender render) {
  for (auto& row : rows_)
    if (row.id == id) {
      row.render = std::move(render);
      return true;
    }
  return false;
}

const LiveRegion* RegionTable::find(std::string_view id) const {
  for (const auto& row : rows_)
    if (row.id == id) return &row;
  return nullptr;
}

// ---- one batch

bool Handlers::processTick(Stream& s, EventChannel& ch, std::vector<model::Event>& batch) const {
  // Events that arrived during the window join this batch.
  while (auto ev = ch.tryPop()) batch.push_back(std::move(*ev));
  if (ch.closed()) return false;

  TabState& tab = s.tab();
  for (const auto& ev : batch) {
    log::Debug("sse: processing event", {{"type", ev.Type}});
    if (const KindHandler* h = catalogue_.find(ev.Type)) {
      (*h)(s, ev);
      continue;
    }
    tab.slots.onEvent(ev);
  }

  // A browser that went away is not worth the database reads of a render.
  if (s.gone()) return true;
  for (const auto& id : tab.regions) {
    const LiveRegion* r = regions_.find(id);
    if (!r || !r->render) continue;
    bool match = false;
    for (const auto& ev : batch)
      if (r->interest && r->interest(ev)) {
        match = true;
        break;
      }
    if (!match) continue;
    if (auto res = r->render(s); !res) reportError(res.error(), "failed to render region", {{"region", id}});
  }

  for (const auto& rendered : hooks_.rendered) rendered(s, batch);

  if (auto r = s.signals(R"({"_busy":""})"); !r) reportError(r.error(), "failed to clear busy signal");
  return true;
}

}  // namespace movantra::live
