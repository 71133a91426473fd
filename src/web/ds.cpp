#include "web/ds.hpp"

namespace movantra::web::ds {
namespace {

std::string action(std::string_view name, std::string_view url, std::string_view options) {
  std::string out = "@";
  out += name;
  out += '(';
  out += jsString(url);
  if (!options.empty()) {
    out += ", ";
    out += options;
  }
  out += ')';
  return out;
}

std::string busyIs(std::string_view signal, std::string_view key) {
  std::string out = "$";
  out.append(signal).append("==='").append(jsStringBody(key)).append("'");
  return out;
}

Attrs guard(std::string_view clickAttr, std::string_view signal, std::string_view key, std::string click) {
  static const std::string loading = cls("is-loading"), disabled = attr("disabled");
  std::string cond = busyIs(signal, key);
  return Attrs{{std::string(clickAttr), std::move(click)}, {loading, cond}, {disabled, std::move(cond)}};
}

}  // namespace

std::string on(std::string_view event, std::string_view modifiers) {
  std::string out = "data-on-";
  out += event;
  out += modifiers;
  return out;
}
std::string signal(std::string_view name) { return "data-signals-" + std::string(name); }
std::string cls(std::string_view className) { return "data-class-" + std::string(className); }
std::string attr(std::string_view attribute) { return "data-attr-" + std::string(attribute); }
std::string computed(std::string_view name) { return "data-computed-" + std::string(name); }
std::string indicator(std::string_view name) { return "data-indicator-" + std::string(name); }

std::string signalObject(std::string_view name) {
  return "(ctx.signals.values()[" + jsString(name) + "] || {})";
}

std::string get(std::string_view url, std::string_view options) { return action("get", url, options); }
std::string post(std::string_view url, std::string_view options) { return action("post", url, options); }
std::string put(std::string_view url, std::string_view options) { return action("put", url, options); }
std::string patch(std::string_view url, std::string_view options) { return action("patch", url, options); }
std::string del(std::string_view url, std::string_view options) { return action("delete", url, options); }
std::string query(std::string_view url, std::string_view options) { return action("query", url, options); }

Attrs ActionAttrs(std::string_view key, std::string_view expression) {
  return guard(kOnClick, "_busy", key, "$_busy='" + jsStringBody(key) + "'; " + std::string(expression));
}

Attrs SubmitActionAttrs(std::string_view key, std::string_view expression) {
  return guard(kOnClickStopPrevent, "_busy", key, "$_busy='" + jsStringBody(key) + "'; " + std::string(expression));
}

Attrs ConfirmActionAttrs(std::string_view key, std::string_view message, std::string_view expression) {
  std::string k = jsStringBody(key);
  std::string msg = jsStringBody(message);
  constexpr std::string_view kDelete = "@delete('";
  std::string click;
  if (expression.size() >= 11 && expression.starts_with(kDelete) && expression.ends_with("')")) {
    std::string_view target = expression.substr(kDelete.size(), expression.size() - kDelete.size() - 2);
    click = "$_cfMsg='" + msg + "'; $_cfUrl='" + std::string(target) + "'; $_cfKey='" + k +
            "'; document.getElementById('confirm-dialog').showModal()";
  } else {
    click = "confirm('" + msg + "') && ($_busy='" + k + "', " + std::string(expression) + ")";
  }
  return guard(kOnClick, "_busy", key, std::move(click));
}

Attrs RowPostAttrs(std::string_view keyPrefix, std::string_view urlPrefix, std::string_view urlSuffix) {
  const std::string key = jsString(keyPrefix);
  std::string click = "const b = evt.target.closest('button[data-row]'); "
                      "b && ctx.el.contains(b) && !b.disabled && ($_busy = " +
                      key + " + b.dataset.row, @post(" + jsString(urlPrefix) +
                      " + encodeURIComponent(b.dataset.row) + " + jsString(urlSuffix) + "))";
  // Reads $_busy first, so that the look follows it also while the list has
  // no buttons yet.
  std::string look = "const k = String($_busy || ''); "
                     "ctx.el.querySelectorAll('button[data-row]').forEach((b) => "
                     "b.classList.toggle('is-loading', b.disabled = k === " +
                     key + " + b.dataset.row)); k.startsWith(" + key + ")";
  return Attrs{{std::string(kOnClick), std::move(click)}, {attr("aria-busy"), std::move(look)}};
}

// The library runs an expression as statements split at every ';' and
// returns the last one, so the callbacks below are comma expressions
// without ';' of their own.
Attrs TripCaptureAttrs(std::string_view url) {
  return guard(kOnClick, "_geoBusy", "wp",
               "$_geoBusy='wp'; navigator.vibrate && navigator.vibrate(15); "
               "__getFix((la,ln,ac) => @post(" +
                   jsString(url) + ", {payload: {lat: la, lng: ln, acc: ac}}), () => $_geoBusy='')");
}

Attrs TripStopAttrs(std::string_view url) {
  // The stop goes out with or without a fix, so that a trip also ends where
  // no position can be had (a tunnel, a garage, location refused): the
  // server measures what it has stored and received. The trip ends at the
  // click (endedAt, milliseconds of this clock), not when the fix came, and
  // the drive view stops its clock there.
  return guard(kOnClick, "_geoBusy", "stop",
               "$_geoBusy='stop'; navigator.vibrate && navigator.vibrate([18,45,25]); ctx.el._fix = null; "
               "ctx.el._at = Date.now(); $_drvDone = true; "
               "__getFix((la,ln,ac) => (ctx.el._fix = {lat: la, lng: ln, acc: ac}), () => (@post(" +
                   jsString(url) +
                   ", {payload: Object.assign({lat: null, lng: null, acc: null}, ctx.el._fix, "
                   "{points: $_drvPoints, tabId: $tabId, endedAt: ctx.el._at})}), $_drvPoints = [], "
                   "ctx.el._fix = null, $_geoBusy='', __driveStop(), $_drvDone = true))");
}

}  // namespace movantra::web::ds
