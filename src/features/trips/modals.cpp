// The trip map, the trip form, the named-place dialog and the live drive
// view with its summary.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "features/ledger/dialog_json.hpp"
#include "features/ledger/buttons.hpp"
#include "features/trips/modals.hpp"
#include "features/trips/trips.hpp"
#include "i18n/labels.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::trips {

namespace ds = web::ds;
using nlohmann::ordered_json;

namespace {

void tripHeader(web::Html& h, const i18n::Localizer& loc, std::string_view icon, const std::string& title) {
  h.el("div", {{"class", "form-header"}}, [&] {
    h.el("h2", {{"class", "form-title"}}, [&] {
      web::Icon(h, icon);
      h.text(" ");
      h.el("span", {}, title);
    });
    ledger::closeButton(h, loc);
  });
}

// The pointer is both switch and source: null means a field without the hint, otherwise the hint
// is translated with it.
void tripLabel(web::Html& h, std::string_view forID, const std::string& text, const i18n::Localizer* optional = nullptr) {
  h.el("label", {{"class", "form-label"}, {"for", forID}}, [&] {
    h.text(text);
    if (optional) {
      h.text(" ");
      h.el("span", {{"class", "form-label-hint"}}, optional->T("trip.optional_hint"));
    }
  });
}

// One decimal, for SVG coordinates as well as distances: 12.34 gives "12.3". fmt ignores the
// locale here, so the separator is a point, as SVG requires.
std::string f1(double v) { return fmt::format("{:.1f}", v); }

// floor goes to the earlier day for times before 1970 too, where a plain cast would round towards
// the epoch. The result has the year-month-day form that a date input takes as its value.
std::string isoDate(model::Time t) {
  std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", int(d.year()), unsigned(d.month()), unsigned(d.day()));
}

// Keeps a missing reading apart from a reading of 0: null leaves the bound field empty.
ordered_json orNull(const std::optional<int64_t>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

// The viewBox has to have the width and height that were given to projectTrack, since the points
// are in those units. The radius is in the same units and scales with the picture. bothClasses
// adds the common point class to the two circles next to the one for start or end.
void trackSvg(web::Html& h, const i18n::Localizer& loc, const TrackPath& p, std::string_view viewBox,
              std::string_view cls, std::string_view radius, bool bothClasses) {
  h.el("svg",
       {{"class", cls},
        {"viewBox", viewBox},
        {"role", "img"},
        {"aria-label", loc.T("trip.map.title")},
        {"preserveAspectRatio", "xMidYMid meet"},
        {"xmlns", "http://www.w3.org/2000/svg"}},
       [&] {
         h.voidEl("polyline", {{"class", "trip-map__line"}, {"fill", "none"}, {"points", p.Points}});
         h.voidEl("circle", {{"class", bothClasses ? "trip-map__pt trip-map__pt--start" : "trip-map__pt--start"},
                             {"cx", p.StartX},
                             {"cy", p.StartY},
                             {"r", radius}});
         h.voidEl("circle", {{"class", bothClasses ? "trip-map__pt trip-map__pt--end" : "trip-map__pt--end"},
                             {"cx", p.EndX},
                             {"cy", p.EndY},
                             {"r", radius}});
       });
}

}  // namespace

// ---- the trip map

TrackPath projectTrack(const std::vector<model::LatLng>& points, double width, double height, double margin) {
  // Turns degrees into picture coordinates in two passes: the first scales longitude and finds the
  // bounds, the second fits the track into the box and writes the strings. Fewer than two points
  // make no line, and the result then comes back without OK set, which callers test before
  // drawing.
  if (points.size() < 2) return {};
  double sumLat = 0;
  for (const auto& p : points) sumLat += p.Lat;
  // A degree of longitude shrinks with the cosine of the latitude. Scaling by the cosine of the
  // mean latitude keeps the shape of the track: at 60 degrees k is 0.5, so a track 0.02 degrees
  // wide and 0.01 high comes out square.
  double k = std::cos(sumLat / static_cast<double>(points.size()) * M_PI / 180);
  // The minimums start at infinity and the maximums at minus infinity, so the first point sets all
  // four.
  double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
  std::vector<std::pair<double, double>> xy;
  xy.reserve(points.size());
  for (const auto& p : points) {
    double x = p.Lng * k, y = p.Lat;
    xy.emplace_back(x, y);
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  double spanX = maxX - minX, spanY = maxY - minY;
  // If all points are equal there is no extent to scale by, and s below would stay infinite.
  if (spanX == 0 && spanY == 0) return {};
  // The smaller of the two scales is used for both axes, so the track fits without distortion. A
  // span of 0, as on a track due north, sets no limit; the test above makes sure the other one
  // does. In a box of 360 by 220 with margin 14 the room is 332 by 192, and spans of 0.02 each
  // give the smaller of 16600 and 9600, so 9600.
  double s = std::numeric_limits<double>::infinity();
  if (spanX > 0) s = std::min(s, (width - 2 * margin) / spanX);
  if (spanY > 0) s = std::min(s, (height - 2 * margin) / spanY);
  // Splits the unused room evenly to centre the track. In the same example the track is 192 wide,
  // 140 of the 332 are left, and offX is 70 + 14 = 84; the height is used up, so offY is just the
  // margin, 14.
  double offX = (width - 2 * margin - spanX * s) / 2 + margin;
  double offY = (height - 2 * margin - spanY * s) / 2 + margin;
  TrackPath out;
  std::vector<std::pair<std::string, std::string>> mapped;
  for (const auto& [x, y] : xy) {
    // Latitude grows northwards but SVG's y grows downwards, so y is measured from maxY to keep
    // north at the top. The formatted strings are kept so that the two circles sit on exactly the
    // rounded ends of the line.
    mapped.emplace_back(f1((x - minX) * s + offX), f1((maxY - y) * s + offY));
    if (!out.Points.empty()) out.Points += ' ';
    out.Points += mapped.back().first + "," + mapped.back().second;
  }
  out.StartX = mapped.front().first, out.StartY = mapped.front().second;
  out.EndX = mapped.back().first, out.EndY = mapped.back().second;
  out.OK = true;
  return out;
}

// Whole kilometres for the map dialog, so 12.6 reads "13"; the drive summary keeps a decimal.
std::string tripDistanceKm(const model::Trip& t) { return fmt::format("{:.0f}", t.Distance()); }

void TripMapModal(web::Html& h, const i18n::Localizer& loc, const model::Trip& t,
                  const std::vector<model::LatLng>& track) {
  h.el("dialog", {web::ModalAttrs("trip-map-modal", "form-modal")}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      tripHeader(h, loc, "route", loc.T("trip.map.title"));
      // 360 and 220 must match the viewBox below. With no track, or one that cannot be drawn, p.OK
      // is false and a text takes the place of the picture.
      auto p = projectTrack(track, 360, 220, 14);
      if (p.OK) {
        h.el("div", {{"class", "trip-map-wrap"}}, [&] { trackSvg(h, loc, p, "0 0 360 220", "trip-map", "4.5", true); });
        h.el("p", {{"class", "form-hint"}}, loc.T("trip.map.hint"));
      } else {
        h.el("p", {{"class", "form-hint"}}, loc.T("trip.map.empty"));
      }
      h.el("dl", {{"class", "trip-map-meta"}}, [&] {
        h.el("dt", {}, loc.T("trip.field.distance"));
        h.el("dd", {}, tripDistanceKm(t) + " km");
        h.el("dt", {}, loc.T("trip.field.purpose"));
        h.el("dd", {}, i18n::TripPurposeLabel(loc, t.Purpose));
        if (!t.FromLabel.empty() || !t.ToLabel.empty()) {
          h.el("dt", {}, loc.T("cardetail.fahrten.th_route"));
          // With both labels an arrow joins them. With one, the other is empty, so adding the two
          // gives the one that is there.
          std::string route = !t.FromLabel.empty() && !t.ToLabel.empty() ? t.FromLabel + " \u2192 " + t.ToLabel
                                                                          : t.FromLabel + t.ToLabel;
          h.el("dd", {}, route);
        }
      });
    });
  });
}

void TripMapButton(web::Html& h, const i18n::Localizer& loc, std::string_view tripID) {
  std::string id(tripID);
  // The key contains the trip id, so the buttons of different rows do not share one.
  h.el("button",
       {{"type", "button"},
        {"class", "btn btn--icon"},
        {"title", loc.T("trip.map.title")},
        ds::ActionAttrs("tripmap_" + id, ds::post("/api/trips/" + id + "/map"))},
       [&] { web::Icon(h, "route"); });
}

// ---- the trip form

std::string tripFormSignals(const model::Trip* t, int64_t currentKm, std::string_view suggestedPurpose) {
  // currentKm is 0 when the reading is unknown; current then stays empty and both odometer fields
  // start out blank instead of at 0.
  std::optional<int64_t> current;
  if (currentKm > 0) current = currentKm;
  ordered_json s;
  if (!t) {
    std::string p(suggestedPurpose);
    // A suggestion outside these three, the empty string included, falls back to "business", so
    // the select starts on a purpose it knows.
    s["purpose"] = p == "business" || p == "private" || p == "commute" ? p : "business";
    s["date"] = "";
    // Both fields start at the car's reading. At 45210 the form opens with 45210 twice, and the
    // user changes what differs.
    s["start_odometer"] = orNull(current);
    s["end_odometer"] = orNull(current);
    s["distance_km"] = nullptr;
  } else {
    s["purpose"] = t->Purpose;
    s["date"] = isoDate(t->StartedAt);
    // A trip without readings keeps its fields empty: the car's reading of
    // today is no reading of an old trip.
    s["start_odometer"] = orNull(t->StartOdometer);
    // A trip with a start but no end reading shows the start in both fields, which suits the stop
    // form: the end is then raised from there.
    s["end_odometer"] = orNull(t->EndOdometer ? t->EndOdometer : t->StartOdometer);
    s["distance_km"] = t->DistanceKm ? ordered_json(formDistanceShown(*t->DistanceKm)) : ordered_json(nullptr);
  }
  // Each key is set for a new trip as well as for a stored one. Signals belong to the page and
  // outlive the dialog, so a key left out here could show the note or client of the form opened
  // before.
  s["from_label"] = t ? t->FromLabel : "";
  s["to_label"] = t ? t->ToLabel : "";
  s["note"] = t ? t->Note : "";
  s["client_id"] = t && t->ClientID ? *t->ClientID : "";
  s["billable"] = t ? t->Billable : false;
  s["rate_rp_per_km"] = t ? orNull(t->RateRpPerKm) : ordered_json(nullptr);
  return ledger::safeJSON(s.dump());
}

namespace {

// A number field whose empty value leaves its signal null: the library's
// binding would turn an empty field into 0 (or a typed one into text).
void numberField(web::Html& h, std::string_view id, std::string_view signal, const std::string& labelText,
                 web::Attrs limits, const i18n::Localizer* optional,
                 const std::string& placeholder = {}) {
  h.el("div", {{"class", "form-field"}}, [&] {
    tripLabel(h, id, labelText, optional);
    // The binding sends the number typed, or null for an empty field.
    web::Attrs a{{"id", std::string(id)},
                 {"class", "form-input"},
                 {"type", "number"},
                 {std::string(ds::kBind), std::string(signal)}};
    if (!placeholder.empty()) a.push_back({"placeholder", placeholder});
    // limits was taken by value, so its entries can be moved out.
    for (auto& l : limits) a.push_back(std::move(l));
    h.voidEl("input", {a});
  });
}

// The label gets the localizer in every case, so each field made here is marked as optional.
void textField(web::Html& h, std::string_view id, std::string_view signal, const std::string& labelText,
               const std::string& placeholder, const i18n::Localizer& loc, bool full = false) {
  h.el("div", {{"class", full ? "form-field form-field--full" : "form-field"}}, [&] {
    tripLabel(h, id, labelText, &loc);
    h.voidEl("input", {{"id", id},
                       {"class", "form-input"},
                       {"type", "text"},
                       {"placeholder", placeholder},
                       {ds::kBind, signal}});
  });
}

}  // namespace

// One form serves three tasks. The mode first settles the title, the button and the request; the
// markup after that is shared, apart from the date field, which stopping does without. The form's
// starting values come from tripFormSignals and are embedded in the form element.
void TripFormModal(web::Html& h, const i18n::Localizer& loc, std::string_view mode, const model::Trip* t,
                   std::string_view carID, int64_t currentKm, std::string_view suggestedPurpose,
                   const std::vector<model::TripClient>& clients) {
  // Edit and stop need a trip. Without one, or with an unknown mode, the form falls back to add,
  // and in add mode a trip that was passed in is dropped. From here on t is set exactly when m is
  // not "add", which is why the branches below may read t->ID.
  std::string m = (mode == "edit" || mode == "stop") && t ? std::string(mode) : "add";
  if (m == "add") t = nullptr;
  std::string signals = tripFormSignals(t, currentKm, suggestedPurpose);
  // Parsed back so that the preselected options are taken from the very values the form starts
  // with, including the fallback purpose, and are not worked out a second time.
  auto sig = ordered_json::parse(signals);
  // title and submit hold translation keys, which are looked up where they are shown.
  std::string title, submit, icon, key, request;
  if (m == "add") {
    title = "trip.modal.add_title", submit = "common.add", icon = "plus";
    key = "tripadd_" + std::string(carID), request = ds::post("/api/cars/" + std::string(carID) + "/trips");
  } else if (m == "edit") {
    title = "trip.modal.edit_title", submit = "common.save", icon = "check";
    key = "tripedit_" + t->ID, request = ds::put("/api/trips/" + t->ID);
  } else {
    title = "trip.modal.stop_title", submit = "trip.action.stop", icon = "flag";
    key = "tripstop_" + t->ID, request = ds::post("/api/trips/" + t->ID + "/stop");
  }
  h.el("dialog", {web::ModalAttrs("trip-modal", "form-modal")}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      tripHeader(h, loc, "route", loc.T(title));
      // The submit handler does nothing but stop the browser from sending the form and loading a
      // new page. The request itself hangs on the submit button.
      h.el("form",
           {{"id", "trip-form"},
            {"class", "form-body"},
            {ds::kSignals, web::Json::Of(signals)},
            {ds::on("submit", "__prevent"), "void 0"}},
           [&] {
             h.el("div", {{"class", "form-grid"}}, [&] {
               h.el("div", {{"class", "form-field"}}, [&] {
                 tripLabel(h, "trip-purpose", loc.T("trip.field.purpose"));
                 h.el("select", {{"id", "trip-purpose"}, {"class", "form-input"}, {ds::kBind, "purpose"}}, [&] {
                   for (const auto& p : model::TripPurposes())
                     h.el("option", {{"value", p}, web::when(sig["purpose"] == p, web::flag("selected"))},
                          i18n::TripPurposeLabel(loc, p));
                 });
               });
               // The date signal is still set from the trip's start when stopping, though no field
               // shows it.
               if (m != "stop")
                 h.el("div", {{"class", "form-field"}}, [&] {
                   tripLabel(h, "trip-date", loc.T("trip.field.date"));
                   h.voidEl("input", {{"id", "trip-date"},
                                      {"class", "form-input"},
                                      {"type", "date"},
                                      {ds::kBind, "date"},
                                      web::flag("required")});
                 });
               numberField(h, "trip-start", "start_odometer", loc.T("trip.field.start_km"),
                           {{"min", "0"}, {"step", "1"}}, nullptr);
               numberField(h, "trip-end", "end_odometer", loc.T("trip.field.end_km"),
                           {{"min", "0"}, {"step", "1"}}, nullptr);
               // May stay empty: its signal is then null, and formDistance has the two readings to
               // go by.
               numberField(h, "trip-dist", "distance_km", loc.T("trip.field.distance"),
                           {{"min", "0"}, {"step", "0.1"}}, &loc, loc.T("trip.field.distance_placeholder"));
               textField(h, "trip-from", "from_label", loc.T("trip.field.from"), loc.T("trip.field.from_placeholder"),
                         loc);
               textField(h, "trip-to", "to_label", loc.T("trip.field.to"), loc.T("trip.field.to_placeholder"), loc);
               textField(h, "trip-note", "note", loc.T("trip.field.note"), loc.T("trip.field.note_placeholder"), loc,
                         true);
             });
             // Without clients the block is missing, but its signals still hold the trip's own
             // values from tripFormSignals.
             if (!clients.empty()) {
               h.el("div", {{"class", "trip-billing"}}, [&] {
                 h.el("label", {{"class", "form-check"}}, [&] {
                   h.voidEl("input", {{"type", "checkbox"}, {ds::kBind, "billable"}});
                   h.text(" ").text(loc.T("trip.field.billable"));
                 });
                 // The fields are hidden and not taken out, so a client and rate already entered
                 // are still there when the box is unticked and ticked again.
                 h.el("div", {{"class", "form-grid"}, {ds::kShow, "$billable"}}, [&] {
                   h.el("div", {{"class", "form-field"}}, [&] {
                     tripLabel(h, "trip-client", loc.T("trip.field.client"));
                     h.el("select", {{"id", "trip-client"}, {"class", "form-input"}, {ds::kBind, "client_id"}}, [&] {
                       // The empty value equals the client_id signal of a trip without a client,
                       // so this option is the one shown then.
                       h.el("option", {{"value", ""}}, loc.T("trip.field.client_none"));
                       for (const auto& c : clients)
                         h.el("option", {{"value", c.ID}, web::when(sig["client_id"] == c.ID, web::flag("selected"))},
                              c.Name);
                     });
                   });
                   numberField(h, "trip-rate", "rate_rp_per_km", loc.T("trip.field.rate"),
                               {{"min", "1"}, {"max", "500"}, {"step", "1"}}, &loc, loc.T("trip.field.rate_placeholder"));
                 });
               });
             }
             h.el("p", {{"class", "form-hint"}}, loc.T("trip.form_hint"));
             web::FormError(h);
             h.el("div", {{"class", "form-actions"}}, [&] {
               // The explicit type matters: a button inside a form submits it by default, and
               // cancelling would then save.
               h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
                    loc.T("common.cancel"));
               h.el("button", {{"type", "submit"}, {"class", "btn btn--primary"}, ds::SubmitActionAttrs(key, request)},
                    [&] {
                      web::Icon(h, icon);
                      h.text(" ");
                      h.el("span", {}, loc.T(submit));
                    });
             });
           });
    });
  });
}

// The edit button does not build the form in the page. It posts, and the dialog arrives over the
// tab's live stream. Deleting is asked about first.
void TripRowActions(web::Html& h, const i18n::Localizer& loc, std::string_view tripID) {
  std::string id(tripID);
  h.el("button",
       {{"type", "button"},
        {"class", "btn btn--icon"},
        {"title", loc.T("common.edit")},
        ds::ActionAttrs("tripedit_" + id, ds::post("/api/trips/" + id + "/edit"))},
       [&] { web::Icon(h, "pencil"); });
  h.el("button",
       {{"type", "button"},
        {"class", "btn btn--icon btn--danger"},
        {"title", loc.T("common.delete")},
        ds::ConfirmActionAttrs("triptrash_" + id, loc.T("trip.delete_confirm"), ds::del("/api/trips/" + id))},
       [&] { web::Icon(h, "trash-2"); });
}

// ---- named places

void PlaceModal(web::Html& h, const i18n::Localizer& loc) {
  // There is no field for the coordinates: they come from the capture button alone. Each opening
  // starts with null coordinates and _place_got false, so a position taken for one place is not
  // saved with the next.
  h.el("dialog", {web::ModalAttrs("place-modal", "form-modal")}, [&] {
    h.el("div", {{"class", "form-modal-content"}}, [&] {
      tripHeader(h, loc, "map-pin", loc.T("trip.place.add_title"));
      h.el("form",
           {{"id", "place-form"},
            {"class", "form-body"},
            {ds::kSignals,
             web::Json::Of(R"({"place_name":"","place_kind":"other","place_lat":null,"place_lng":null,"_place_got":false})")},
            {ds::on("submit", "__prevent"), "void 0"}},
           [&] {
             h.el("div", {{"class", "form-grid"}}, [&] {
               h.el("div", {{"class", "form-field form-field--full"}}, [&] {
                 tripLabel(h, "place-name", loc.T("trip.place.name"));
                 h.voidEl("input", {{"id", "place-name"},
                                    {"class", "form-input"},
                                    {"type", "text"},
                                    {ds::kBind, "place_name"},
                                    web::flag("required")});
               });
               h.el("div", {{"class", "form-field form-field--full"}}, [&] {
                 tripLabel(h, "place-kind", loc.T("trip.place.kind"));
                 h.el("select", {{"id", "place-kind"}, {"class", "form-input"}, {ds::kBind, "place_kind"}}, [&] {
                   // "other" is marked here because the place_kind signal above starts with it;
                   // change the two together.
                   for (const auto& k : model::LocationKinds())
                     h.el("option", {{"value", k}, web::when(k == "other", web::flag("selected"))},
                          i18n::LocationKindLabel(loc, k));
                 });
               });
             });
             h.el("div", {{"class", "place-capture"}}, [&] {
               // The callback stores the position and sets _place_got, which shows the check mark
               // and releases the submit button. The leading underscore keeps that flag in the
               // browser, as Datastar does not send such signals by default.
               h.el("button",
                    {{"type", "button"},
                     {"class", "btn btn--soft"},
                     {ds::kOnClick,
                      "__getFixCb((la, ln) => ($place_lat = la, $place_lng = ln, $_place_got = true))"}},
                    [&] {
                      web::Icon(h, "navigation");
                      h.text(" ").text(loc.T("trip.place.capture"));
                    });
               h.el("span", {{"class", "place-captured"}, {"style", "color:var(--accent)"}, {ds::kShow, "$_place_got"}},
                    [&] {
                      web::Icon(h, "check");
                      h.text(" ").text(loc.T("trip.place.captured"));
                    });
             });
             h.el("p", {{"class", "form-hint"}}, loc.T("trip.place.hint"));
             web::FormError(h);
             h.el("div", {{"class", "form-actions"}}, [&] {
               h.el("button", {{"type", "button"}, {"class", "btn btn--secondary"}, {ds::kOnClick, ds::kCloseDialog}},
                    loc.T("common.cancel"));
               // The submit attributes already carry a condition for being disabled. The loop puts
               // the missing position in front of it, so the button stays off until a fix has
               // arrived and still obeys the first condition. A second attribute of the same name
               // would not do, as HTML keeps just the first.
               web::Attrs submit = ds::SubmitActionAttrs("placeadd", ds::post("/api/places"));
               for (auto& a : submit)
                 if (a.name == ds::attr("disabled")) a.value = "!$_place_got || " + a.value;
               h.el("button", {{"type", "submit"}, {"class", "btn btn--primary"}, submit}, [&] {
                 web::Icon(h, "plus");
                 h.text(" ");
                 h.el("span", {}, loc.T("common.add"));
               });
             });
           });
    });
  });
}

// ---- the drive view

int64_t unixMillis(model::Time t) {
  // The same unit and origin as Date.now() in the browser, so the drive view can subtract one from
  // the other.
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The state the drive view starts with; the expressions in DriveView and the patch sent for
// ui.drive.tick use the same names, so a rename has to cover them too. The time marks begin at the
// start of the trip, and the first tick of the view's clock moves _drvNow to the present. An
// accuracy of -1 means no position yet, which no real accuracy can equal.
std::string driveSignals(int64_t startMillis, int64_t avgKmh, std::string_view waitingText, double distanceKm) {
  ordered_json s;
  s["_drvLast"] = nullptr;
  s["_drvSpeed"] = 0;
  s["_drvMax"] = 0;
  s["_drvAcc"] = -1;
  s["_drvOnline"] = true;
  s["_drvWake"] = false;
  s["_drvDist"] = distanceKm;
  s["_drvAvg"] = avgKmh;
  s["_drvNow"] = startMillis;
  s["_drvStarted"] = startMillis;
  s["_drvSeen"] = startMillis;
  s["_drvLastOk"] = startMillis;
  s["_drvWait"] = std::string(waitingText);
  s["_drvVisible"] = true;
  s["_drvDone"] = false;
  return ledger::safeJSON(s.dump());
}

// Gives the trail as a JSON array of [lat, lng] pairs, thinned to at most 301 so that a long trip
// does not swell the page. An empty track gives an empty string and not an empty array.
std::string driveTrailSeed(const std::vector<model::LatLng>& track) {
  if (track.empty()) return {};
  ordered_json a = ordered_json::array();
  auto push = [&](const model::LatLng& p) { a.push_back(ordered_json::array({p.Lat, p.Lng})); };
  size_t n = track.size();
  if (n <= 300) {
    for (const auto& p : track) push(p);
  } else {
    // Spreads 300 picks evenly from the first point to the last. With 1000 points the step is 999
    // / 299, about 3.34, so the picks are 0, 3, 6, 10 and so on.
    double step = static_cast<double>(n - 1) / 299;
    const model::LatLng* last = nullptr;
    for (int j = 0; j < 300; ++j) {
      last = &track[static_cast<size_t>(std::trunc(j * step))];
      push(*last);
    }
    // 299 times the step should land on the final index, but rounding can leave it a hair below,
    // and trunc then takes the point before. Adding the final point makes the trail end at the
    // newest position; the comparison avoids sending it twice.
    if (last->Lat != track.back().Lat || last->Lng != track.back().Lng) push(track.back());
  }
  return a.dump();
}

// Keeps the tenths, so a trip of 0.4 km does not read 0.
std::string driveSummaryDist(const model::Trip& t) { return f1(t.Distance()); }

int64_t driveTripAvgKmh(const model::Trip& t) {
  // 0 stands for no usable average: the trip is still open, has no length in time, or gives a
  // speed out of range. 45 km in half an hour gives 90.
  if (!t.EndedAt) return 0;
  double hours = std::chrono::duration<double, std::ratio<3600>>(*t.EndedAt - t.StartedAt).count();
  // Written as a negation so that zero and negative lengths both leave before the division.
  if (!(hours > 0)) return 0;
  double speed = t.Distance() / hours;
  // Judged on the whole figure shown: 299.4 reads 299, 300 is no average.
  int64_t whole = std::llround(speed);
  if (speed < 0 || whole > 299) return 0;
  return whole;
}

std::string driveTripDuration(const model::Trip& t) {
  if (!t.EndedAt) return "0:00:00";
  // Part seconds are dropped, and an end before the start counts as 0. Hours are neither padded
  // nor wrapped at a day: 3725 s reads "1:02:05" and 93600 s reads "26:00:00".
  int64_t s = std::chrono::floor<std::chrono::seconds>(*t.EndedAt - t.StartedAt).count();
  if (s < 0) s = 0;
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

// The server supplies the starting figures and the trail so far; after that the browser keeps the
// view going. Position reports set speed, accuracy and the newest point, a one-second timer runs
// the clock and spots silence, and a five-second timer sends off the buffered points. Distance and
// average come from the server through ui.drive.tick.
void DriveView(web::Html& h, const i18n::Localizer& loc, const model::Trip& t, const std::vector<model::LatLng>& track,
               double distanceKm, int64_t avgKmh, std::string_view clientName) {
  const std::string id = t.ID;
  const std::string pointsURL = "/api/trips/" + id + "/points";
  // Runs when the dialog enters the page. _drvDone is cleared first: the signals below are set
  // just where missing, so a true left by an earlier drive would keep the clock and the sending of
  // points stopped. Each report r then updates the figures, and a point is buffered when r.p is
  // there. The last part opens the dialog unless it is open already.
  std::string init =
      "$_drvDone = false; __driveStart(" + web::jsString(id) +
      ", (r) => ($_drvSpeed = r.s, $_drvMax = r.m, $_drvAcc = r.a, $_drvWake = r.w, $_drvSeen = r.t, "
      "r.p && ($_drvLast = {lat: r.p.lat, lng: r.p.lng, acc: r.p.acc, h: r.h}, $_drvPoints = [...$_drvPoints, r.p]))); "
      "ctx.el.open || ctx.el.showModal()";
  // Because the signals are set if missing, rendering the view again keeps what the page has
  // already measured, such as the top speed. After 4 s without a report the speed drops to 0 and
  // the accuracy to -1, and 12 s without a finished request count as offline even if the browser
  // says otherwise.
  h.el("dialog",
       {{"id", "drive-view"},
        {"class", "drive"},
        {"data-keep-closed", ""},
        {ds::kSignalsIfMissing, web::Json::Of(driveSignals(unixMillis(t.StartedAt), avgKmh,
                                                           loc.T("drive.gps_waiting"), distanceKm))},
        {ds::kInit, init},
        // The clock and the online check stop with the trip: the view stays
        // as it was at the stop behind the summary.
        {ds::on("interval", "__duration.1s.leading"),
         "$_drvDone || ($_drvNow = Date.now(), $_drvOnline = navigator.onLine && ($_drvNow - $_drvLastOk < 12000), "
         "($_drvNow - $_drvSeen > 4000) && ($_drvSpeed = 0, $_drvAcc = -1))"},
        {ds::on("datastar-sse", "__window"), "evt.detail.type === 'finished' && ($_drvLastOk = Date.now())"},
        {ds::on("visibilitychange", "__window"),
         "__driveVisible(); $_drvVisible = document.visibilityState === 'visible'"}},
       [&] {
         // The trail is handed over once in points. Later positions reach the element through the
         // bound fix attribute, as JSON text because an attribute holds a string. While the page
         // is hidden the element is told to pause.
         h.el("div", {{"class", "drive__map"}}, [&] {
           h.el("drive-map", {{"aria-hidden", "true"},
                              {"points", driveTrailSeed(track)},
                              {ds::attr("fix"), "$_drvLast ? JSON.stringify($_drvLast) : ''"},
                              {ds::attr("paused"), "!$_drvVisible"}});
         });
         // Every 5 s the buffered points go out, one batch at a time; a batch
         // that does not arrive goes back in front of the newer points.
         h.el("div", {{"class", "drive__flush"},
                      {"aria-hidden", "true"},
                      {ds::on("interval", "__duration.5s"),
                       "!$_drvDone && $_drvPoints.length && __driveFlush(" + web::jsString(pointsURL) +
                           ", $_drvPoints, $tabId, (b) => ($_drvPoints = [...b, ...$_drvPoints]), "
                           "() => ($_drvLastOk = Date.now())) && ($_drvPoints = [])"}});
         h.el("div", {{"class", "drive__top"}}, [&] {
           h.el("span", {{"class", "drive__rec"}, {"aria-hidden", "true"}});
           h.el("span", {{"class", "drive__time"}, {ds::kText, "__fmtDur($_drvNow - $_drvStarted)"}}, "0:00:00");
           h.el("span", {{"class", "drive__label"}}, loc.T("cardetail.fahrten.recording"));
           // A negative accuracy shows the waiting text. Otherwise 12 m reads as good, 22 m as ok
           // and 45 m as weak; the limits 15 and 30 belong to the better grade.
           h.el("span", {{"class", "drive__gps"},
                         {ds::kText, "$_drvAcc < 0 ? $_drvWait : '\u00b1' + Math.round($_drvAcc) + ' m'"},
                         {ds::attr("data-state"),
                          "$_drvAcc < 0 ? 'wait' : $_drvAcc <= 15 ? 'good' : $_drvAcc <= 30 ? 'ok' : 'weak'"}},
                loc.T("drive.gps_waiting"));
           h.el("span", {{"class", "drive__link"}, {ds::cls("is-online"), "$_drvOnline"}},
                [&] { web::Icon(h, "wifi"); });
           h.el("span", {{"class", "drive__wake"}, {ds::cls("is-on"), "$_drvWake"}}, [&] { web::Icon(h, "lock"); });
           // Closes the dialog but leaves it in the page, so the timers go on and points are still
           // sent while it is minimised.
           h.el("button",
                {{"type", "button"},
                 {"class", "btn btn--icon drive__min"},
                 {"aria-label", loc.T("drive.minimize")},
                 {ds::kOnClick, "ctx.el.closest('dialog').close()"}},
                [&] { web::Icon(h, "chevron-down"); });
         });
         h.el("div", {{"class", "drive__offline"}, {ds::kShow, "!$_drvOnline"}}, [&] {
           web::Icon(h, "triangle-alert");
           h.text(" ").text(loc.T("drive.offline"));
         });
         // The drum's duration is the time the car needs for 0.1 km, the smallest step shown: at
         // 90 km/h that is 360 / 90 = 4 s. It is held between 1.5 s, reached at 240 km/h, and 36
         // s, reached at 10 km/h; the inner max keeps a standing car from dividing by zero.
         h.el("div", {{"class", "drive__dist"}}, [&] {
           // Replaced with the dialog, never morphed: its value is bound.
           h.el("qv-odometer",
                {{"drum", ""},
                 {"grouping", "false"},
                 {"decimals", "1"},
                 {"value", f1(distanceKm)},
                 {ds::attr("value"), "$_drvDist.toFixed(1)"},
                 {ds::attr("style"),
                  "'--qv-odometer-duration:' + Math.min(36, Math.max(1.5, 360 / Math.max($_drvSpeed, 1))) + 's'"},
                 {ds::cls("is-stale"), "!$_drvOnline"}},
                f1(distanceKm));
           h.el("span", {{"class", "drive__unit"}}, "km \u00b7 " + loc.T("trip.estimated"));
         });
         h.el("div", {{"class", "drive__metrics"}}, [&] {
           // The initial figure is plain text that stands until the bound expression replaces it.
           // For the average it is the server's value; speed and maximum begin at 0.
           auto metric = [&](std::string_view expr, int64_t initial, const std::string& labelText) {
             h.el("div", {{"class", "drive__metric"}}, [&] {
               h.el("span", {{"class", "drive__value"}}, [&] {
                 h.el("span", {{ds::kText, "Math.round(" + std::string(expr) + ")"}}, std::to_string(initial));
                 h.text(" km/h");
               });
               h.el("span", {{"class", "drive__metric-label"}}, labelText);
             });
           };
           metric("$_drvSpeed", 0, loc.T("drive.metric.speed"));
           metric("$_drvAvg", avgKmh, loc.T("drive.metric.avg"));
           metric("$_drvMax", 0, loc.T("drive.metric.max"));
         });
         // The name is empty for a trip without a client and also when the client could not be
         // loaded.
         if (!clientName.empty())
           h.el("p", {{"class", "drive__client"}}, [&] {
             web::Icon(h, "briefcase");
             h.text(" ").text(loc.T("drive.client_for")).text(" ");
             h.el("strong", {}, clientName);
           });
         h.el("p", {{"class", "drive__purpose"}}, [&] {
           web::Icon(h, "route");
           h.text(" ").text(i18n::TripPurposeLabel(loc, t.Purpose));
         });
         h.el("div", {{"class", "drive__controls"}}, [&] {
           h.el("button", {{"type", "button"}, {"class", "btn btn--soft"}, ds::TripCaptureAttrs("/api/trips/" + id + "/waypoint")},
                [&] {
                  web::Icon(h, "map-pin");
                  h.text(" ").text(loc.T("cardetail.fahrten.waypoint"));
                });
           h.el("button", {{"type", "button"}, {"class", "btn btn--primary"}, ds::TripStopAttrs("/api/trips/" + id + "/stop")},
                [&] {
                  web::Icon(h, "flag");
                  h.text(" ").text(loc.T("trip.action.stop"));
                });
         });
       });
}

void DriveSummary(web::Html& h, const i18n::Localizer& loc, const model::Trip& t,
                  const std::vector<model::LatLng>& track) {
  // Both this attribute and the script sent after the dialog may open it. Each looks at open
  // first, so it does not matter which one runs first.
  h.el("dialog", {{"id", "drive-summary"}, {"class", "drive-summary"}, {ds::kInit, "ctx.el.open || ctx.el.showModal()"}},
       [&] {
         h.el("h2", {{"class", "drive-summary__title"}}, [&] {
           web::Icon(h, "check");
           h.text(" ").text(loc.T("drive.summary.saved"));
         });
         // 320 and 172 must match the viewBox in the next line. Unlike the map dialog, the summary
         // shows nothing in place of a track that cannot be drawn.
         auto p = projectTrack(track, 320, 172, 16);
         if (p.OK) trackSvg(h, loc, p, "0 0 320 172", "trip-map", "4", false);
         h.el("p", {{"class", "drive-summary__dist"}}, [&] {
           h.el("strong", {}, driveSummaryDist(t));
           h.text(" km \u00b7 ").text(loc.T("drive.summary.driven"));
         });
         h.el("div", {{"class", "drive-summary__stats"}}, [&] {
           h.el("span", {}, [&] {
             web::Icon(h, "clock");
             h.text(" ").text(driveTripDuration(t));
           });
           // The average can read 0 km/h here, which is how driveTripAvgKmh reports that it has no
           // usable figure.
           h.el("span", {}, [&] {
             web::Icon(h, "gauge");
             h.text(" \u00d8 ").text(std::to_string(driveTripAvgKmh(t))).text(" km/h");
           });
           h.el("span", {}, [&] {
             web::Icon(h, "route");
             h.text(" ").text(i18n::TripPurposeLabel(loc, t.Purpose));
           });
         });
         // The summary is removed and not just closed, so that no old one is left in the page when
         // the next trip ends.
         h.el("button",
              {{"type", "button"},
               {"class", "btn btn--primary"},
               {ds::kOnClick, "ctx.el.closest('dialog').remove(); __driveClose()"}},
              loc.T("drive.summary.done"));
       });
}

}  // namespace movantra::features::trips
