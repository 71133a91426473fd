#pragma once
// The front-end library's dialect, in one place: attribute names, action
// calls, element references inside expressions, and the busy-guard
// attribute sets of command buttons. Pages use these and never spell the
// library's syntax themselves, so a move to another release of the library
// changes this file and ds.cpp only.
//
// Expressions are JavaScript run by the library with the page's signals
// written as $name. Outside text goes into an expression only as a string
// literal built with jsString (web/escape.hpp); the writer then HTML-escapes
// the whole attribute value.
#include <string>
#include <string_view>

#include "web/escape.hpp"
#include "web/html.hpp"

namespace movantra::web::ds {

using web::jsString;
using web::jsStringBody;

// --- attribute names -------------------------------------------------------
// data-on-<event> with optional modifiers: on("click"), on("submit", "__prevent"),
// on("keydown", "__window").
std::string on(std::string_view event, std::string_view modifiers = {});
inline constexpr std::string_view kOnClick = "data-on-click";
// A click whose propagation and default action are stopped (buttons in forms).
inline constexpr std::string_view kOnClickStopPrevent = "data-on-click__stop__prevent";
// The request life-cycle event of the library's actions; evt.detail.type is
// "started", "finished", "error", "retrying" or "retries-failed" and
// evt.detail.elId the id of the element that started the request.
inline constexpr std::string_view kOnFetch = "data-on-datastar-sse";
// Inside a kOnFetch expression: the element that started the request
// (document.body for the live stream).
inline constexpr std::string_view kFetchEl = "document.getElementById(evt.detail.elId)";
// Inside a kOnFetch expression: the request failed, with a status of 400 or
// above ("error") or on the network ("retrying" before each retry, then
// "retries-failed"; a command, which never retries, gets both at once).
inline constexpr std::string_view kFetchFailed = "['error','retrying','retries-failed'].includes(evt.detail.type)";
// ... and this is the failure's last word: not a retry still to come.
inline constexpr std::string_view kFetchGaveUp = "evt.detail.type!=='retrying'";
// Runs its expression once when the element enters the page.
inline constexpr std::string_view kInit = "data-on-load";
inline constexpr std::string_view kOnSignalPatch = "data-on-signal-change";
inline constexpr std::string_view kOnInterval = "data-on-interval";
inline constexpr std::string_view kOnIntersect = "data-on-intersect";
// Signal declarations: an object literal of signals, optionally only for the
// ones not yet set.
inline constexpr std::string_view kSignals = "data-signals";
inline constexpr std::string_view kSignalsIfMissing = "data-signals__ifmissing";
std::string signal(std::string_view name);  // data-signals-<name>
// data-class-<class>, data-attr-<attribute>, data-computed-<name>, data-indicator-<name>
std::string cls(std::string_view className);
std::string attr(std::string_view attribute);
std::string computed(std::string_view name);
std::string indicator(std::string_view name);
// The value forms of the same: an object of class names or attributes to
// expressions ({'toggle--on': $k === 'true'}), and the indicator's signal
// named exactly. Names with underscores or double hyphens need these, since
// the key forms camel-case them.
inline constexpr std::string_view kClass = "data-class";
inline constexpr std::string_view kAttr = "data-attr";
inline constexpr std::string_view kIndicator = "data-indicator";
// Two-way binding; the value names the signal exactly ({kBind, "_name"}),
// since the key form would camel-case it.
inline constexpr std::string_view kBind = "data-bind";
inline constexpr std::string_view kShow = "data-show";
inline constexpr std::string_view kText = "data-text";
inline constexpr std::string_view kRef = "data-ref";
inline constexpr std::string_view kPersist = "data-persist";

// --- expressions -----------------------------------------------------------
// The element that carries the attribute, and common uses of it.
inline constexpr std::string_view kEl = "ctx.el";
inline constexpr std::string_view kCloseDialog = "ctx.el.closest('dialog').close()";
// On a dialog: a click on the backdrop (the dialog element itself) closes it.
inline constexpr std::string_view kBackdropClose = "evt.target === ctx.el && ctx.el.close()";
// On a dialog's kInit: it opens itself as a modal when inserted.
inline constexpr std::string_view kShowModal = "ctx.el.showModal()";
// The plain values of an object signal (such as a map of flags): the library
// rewrites only leaf signals, so $name of an object is not available.
std::string signalObject(std::string_view name);

// Action calls with a fixed URL: post("/api/cars/1") gives @post('/api/cars/1').
// options is an object literal written by the program, e.g. "{contentType: 'form'}".
// Commands (everything but get) do not retry; query sends method QUERY.
std::string get(std::string_view url, std::string_view options = {});
std::string post(std::string_view url, std::string_view options = {});
std::string put(std::string_view url, std::string_view options = {});
std::string patch(std::string_view url, std::string_view options = {});
std::string del(std::string_view url, std::string_view options = {});
std::string query(std::string_view url, std::string_view options = {});

// --- busy-guarded command buttons --------------------------------------------
// A click sets $_busy to key and runs expression; every button with the same
// key shows "is-loading" and is disabled while $_busy holds it. The live
// stream empties $_busy after each batch.
Attrs ActionAttrs(std::string_view key, std::string_view expression);
// The same for a button inside a form (click propagation and default stopped).
Attrs SubmitActionAttrs(std::string_view key, std::string_view expression);
// A command that asks first: an expression of the form @delete('URL') opens
// the page's "confirm-dialog" with message; any other asks with the
// browser's confirm box and runs only after a yes.
Attrs ConfirmActionAttrs(std::string_view key, std::string_view message, std::string_view expression);
// The same guard for the buttons of a list, with one handler for all of
// them in place of a copy per row: the list's element carries these
// attributes and each button only kRowID with its row's id. A click on such a
// button sets $_busy to keyPrefix + id and posts to urlPrefix + id +
// urlSuffix; the button whose key $_busy holds shows "is-loading" and is
// disabled, and the list is aria-busy while one of its buttons is.
inline constexpr std::string_view kRowID = "data-row";
Attrs RowPostAttrs(std::string_view keyPrefix, std::string_view urlPrefix, std::string_view urlSuffix);
// The waypoint and stop buttons of the live drive view; they guard with
// $_geoBusy and send the position fix as the request body.
Attrs TripCaptureAttrs(std::string_view url);
Attrs TripStopAttrs(std::string_view url);

}  // namespace movantra::web::ds
