// The trips tab "fahrten" of the car page: record and manual-entry buttons,
// the banner of a running trip, the statistics, the finished trips, and the
// profile's places and clients for those who may edit the vehicle.
#include <ctime>

#include <fmt/format.h>

#include "features/trips/modals.hpp"
#include "i18n/format.hpp"
#include "i18n/labels.hpp"
#include "ui/ui.hpp"
#include "views/trips.hpp"
#include "web/ds.hpp"
#include "web/escape.hpp"
#include "web/widgets.hpp"

namespace movantra::features::trips {

namespace ds = web::ds;

namespace {

std::chrono::local_seconds localTime(model::Time t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
  // Fills the tm on this stack frame; std::localtime would hand out a shared static buffer that
  // concurrent page renders could overwrite.
  localtime_r(&secs, &tm);
  // tm_year counts from 1900 and tm_mon from 0, while chrono wants the real year and months from
  // 1: tm_year 124 and tm_mon 6 become July 2024.
  auto day = std::chrono::local_days{std::chrono::year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday};
  return day + std::chrono::hours(tm.tm_hour) + std::chrono::minutes(tm.tm_min) + std::chrono::seconds(tm.tm_sec);
}

web::Attr at(std::string_view name, std::string value) { return web::Attr{std::string(name), std::move(value)}; }

// Draws the icon first and the label in a span after it. With an empty text only the icon remains,
// so such callers pass a title to keep the button understandable.
void button(web::Html& h, std::string_view cls, web::Attrs extra, std::string_view icon, const std::string& text,
            const std::string& title = {}) {
  // Without an explicit type, HTML treats a button inside a form as a submit button.
  web::Attrs a{{"type", "button"}, {"class", std::string(cls)}};
  if (!title.empty()) a.push_back({"title", title});
  // The attributes arrive by value, so they can be moved out here; they follow type, class and
  // title.
  for (auto& x : extra) a.push_back(std::move(x));
  h.el("button", {a}, [&] {
    web::Icon(h, icon);
    if (!text.empty()) h.text(" ").el("span", {}, text);
  });
}

// Viewers without edit rights get the status only. With them, a "gps" trip can be resumed or
// stopped directly, while a trip of another source posts to "/stop/new" instead of "/stop", as it
// has no measured distance to finish with.
void banner(web::Html& h, const i18n::Localizer& loc, const model::Trip& t, bool edit) {
  h.el("div", {{"class", "callout callout--info trip-recording"}}, [&] {
    h.el("p", {{"class", "trip-recording__title"}}, [&] {
      web::Icon(h, "circle-dot");
      h.text(" ").el("strong", {}, loc.T("cardetail.fahrten.recording"));
    });
    i18n::Formatter f(loc.locale());
    h.el("p", {}, loc.Tf("cardetail.fahrten.recording_since", {{"Time", f.DateTime(localTime(t.StartedAt))}}));
    if (t.Source == "gps")
      h.el("p", {}, [&] {
        h.el("strong", {}, f.Float(t.Distance(), 1) + " km");
        h.text(" ").el("span", {{"class", "form-hint"}}, "\u00b7 " + loc.T("trip.estimated"));
      });
    // Leaves only the lambda, so h.el still finishes the callout around what has been written so
    // far.
    if (!edit) return;
    if (t.Source == "gps") {
      h.el("div", {{"class", "journal-actions"}}, [&] {
        button(h, "btn btn--sm btn--primary", {at(ds::kOnClick, ds::post("/api/trips/" + t.ID + "/drive"))},
               "circle-play", loc.T("drive.resume"));
        button(h, "btn btn--sm btn--soft", ds::TripStopAttrs("/api/trips/" + t.ID + "/stop"), "flag",
               loc.T("trip.action.stop"));
      });
    } else {
      button(h, "btn btn--sm btn--primary",
             ds::ActionAttrs("tripstopbtn_" + t.ID, ds::post("/api/trips/" + t.ID + "/stop/new")), "flag",
             loc.T("trip.action.stop"));
    }
  });
}

void tripRow(web::Html& h, const i18n::Localizer& loc, const model::Trip& t, const model::CarAnalysis& a, bool edit) {
  i18n::Formatter f(loc.locale());
  h.el("tr", {{"class", "entry-row"}}, [&] {
    h.el("td", {{"class", "entry-date"}},
         f.Date(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t.StartedAt)}));
    h.el("td", {{"class", "entry-desc"}}, i18n::TripPurposeLabel(loc, t.Purpose));
    h.el("td", {{"class", "entry-desc"}}, [&] {
      // With both labels the route reads "A → B". With one, the concatenation below yields just
      // that label, since the other is empty; with none the cell starts with the note.
      if (!t.FromLabel.empty() && !t.ToLabel.empty()) h.text(t.FromLabel + " \u2192 " + t.ToLabel);
      else if (!t.FromLabel.empty() || !t.ToLabel.empty()) h.text(t.FromLabel + t.ToLabel);
      if (!t.Note.empty()) h.el("div", {{"class", "form-hint"}}, t.Note);
      // BilledAt decides the tag's second half: unset shows the trip as still billable, set shows
      // it as billed. The client's name is looked up in the analysis by id.
      if (t.Billable)
        h.el("span", {{"class", "trip-bill-tag"}}, [&] {
          web::Icon(h, "briefcase");
          h.text(" ").text(views::clientName(t.ClientID, a)).text(" ");
          if (t.BilledAt) h.el("span", {{"class", "trip-bill-tag__done"}}, "\u00b7 " + loc.T("trip.billed"));
          else h.el("span", {{"class", "trip-bill-tag__open"}}, "\u00b7 " + loc.T("trip.billable"));
        });
    });
    h.el("td", {{"class", "entry-date"}}, [&] {
      h.text(f.Float(t.Distance(), 0) + " km");
      if (t.DistanceEstimated) h.el("div", {{"class", "form-hint"}}, loc.T("trip.estimated"));
    });
    h.el("td", {{"class", "entry-actions entry-actions--view"}}, [&] {
      // The map depends on a stored track alone, so viewers get it too; the row actions also need
      // edit rights.
      if (t.HasTrack) TripMapButton(h, loc, t.ID);
      if (edit) TripRowActions(h, loc, t.ID);
    });
  });
}

void placesBlock(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a) {
  h.el("div", {{"class", "fahrten-places"}}, [&] {
    h.el("div", {{"class", "panel__head"}}, [&] {
      h.el("p", {{"class", "panel__eyebrow"}}, loc.T("trip.place.eyebrow"));
      button(h, "btn btn--sm btn--soft", ds::ActionAttrs("placenew", ds::post("/api/places/new")), "plus",
             loc.T("trip.place.add_label"));
    });
    // The heading and its add button are already written, so an empty list still offers a way to
    // add the first place. The cast drops the value h.el returns, which keeps the lambda's return
    // type void.
    if (a.NamedLocations.empty()) return (void)h.el("p", {{"class", "form-hint"}}, loc.T("trip.place.empty_hint"));
    h.el("ul", {{"class", "place-list"}}, [&] {
      for (const auto& p : a.NamedLocations)
        h.el("li", {}, [&] {
          web::Icon(h, "map-pin");
          h.text(" ").el("strong", {}, p.Name);
          h.text(" ").el("span", {{"class", "form-hint"}}, i18n::LocationKindLabel(loc, p.Kind));
          // Icon only: the empty text suppresses the label and the title names the action. The
          // place's id in "placedel_" keeps the rows' action names apart.
          button(h, "btn btn--icon btn--danger",
                 ds::ConfirmActionAttrs("placedel_" + p.ID, loc.T("trip.place.delete_confirm"),
                                        ds::del("/api/places/" + p.ID)),
                 "trash-2", "", loc.T("common.delete"));
        });
    });
  });
}

// Laid out like placesBlock and sharing its CSS classes, so a style change to "fahrten-places" or
// "place-list" affects both. Client rows can also be edited, not just deleted.
void clientsBlock(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a) {
  h.el("div", {{"class", "fahrten-places"}}, [&] {
    h.el("div", {{"class", "panel__head"}}, [&] {
      h.el("p", {{"class", "panel__eyebrow"}}, loc.T("client.eyebrow"));
      h.el("div", {{"class", "journal-actions"}}, [&] {
        // A statement is made out for a client, so its button appears only once there is at least
        // one.
        if (!a.TripClients.empty())
          button(h, "btn btn--sm btn--soft", ds::ActionAttrs("statementnew", ds::post("/api/statement/new")),
                 "receipt", loc.T("statement.action"));
        button(h, "btn btn--sm btn--soft", ds::ActionAttrs("clientnew", ds::post("/api/clients/new")), "plus",
               loc.T("client.add_label"));
      });
    });
    if (a.TripClients.empty()) return (void)h.el("p", {{"class", "form-hint"}}, loc.T("client.empty_hint"));
    h.el("ul", {{"class", "place-list"}}, [&] {
      for (const auto& c : a.TripClients)
        h.el("li", {}, [&] {
          web::Icon(h, "briefcase");
          h.text(" ").el("strong", {}, c.Name);
          h.text(" ").el("span", {{"class", "form-hint"}}, views::clientRateLabel(c));
          button(h, "btn btn--icon", ds::ActionAttrs("clientedit_" + c.ID, ds::post("/api/clients/" + c.ID + "/edit")),
                 "pencil", "", loc.T("common.edit"));
          button(h, "btn btn--icon btn--danger",
                 ds::ConfirmActionAttrs("clientdel_" + c.ID, loc.T("client.delete_confirm"),
                                        ds::del("/api/clients/" + c.ID)),
                 "trash-2", "", loc.T("common.delete"));
        });
    });
  });
}

// The dispatch of the record chooser: the start with the mode's payload.
std::string recordClick(std::string_view carID) {
  // Turns the path into a quoted JavaScript literal, because it is pasted straight into the @post
  // call below.
  std::string url = web::jsString("/api/cars/" + std::string(carID) + "/trips/start");
  // The busy signal is set before the chooser runs and cleared by the last callback. Mode 'odo'
  // posts the tab id alone; the other modes add position, accuracy and client, and live is true
  // only for mode 'live'. For example, a mode other than 'odo' and 'live' still sends its
  // position, but with live false.
  return "$_geoBusy='rec'; __tripRecord(ctx.el, (mode, la, ln, ac, client) => @post(" + url +
         ", {payload: mode === 'odo' ? {tabId: $tabId} : {lat: la, lng: ln, acc: ac, live: mode === 'live', "
         "tabId: $tabId, clientId: client}}), () => ($_geoBusy = ''))";
}

}  // namespace

// Two facts steer the panel: whether a trip is running and whether finished ones exist. The
// running trip goes to the banner, the finished ones to the summary and table, and edit rights add
// the controls and the profile's lists.
void carTripsPanel(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a) {
  const bool edit = a.CanEdit();
  const auto open = views::OpenTrip(a);
  const auto logged = views::LoggedTrips(a);
  h.el("section", {{"class", "panel journal-panel"}}, [&] {
    h.el("div", {{"class", "panel__head"}}, [&] {
      h.el("div", {}, [&] {
        h.el("p", {{"class", "panel__eyebrow"}}, loc.T("cardetail.fahrten.eyebrow"));
        h.el("h2", {{"class", "panel__title"}}, loc.T("cardetail.fahrten.title"));
      });
      // While a trip is running neither starting nor entering one is offered here; the banner's
      // stop button takes their place.
      if (edit && !open)
        h.el("div", {{"class", "journal-actions"}}, [&] {
          // Must match the value recordClick assigns to $_geoBusy, otherwise the button would
          // neither show its loading state nor be disabled while recording starts.
          std::string busy = "$_geoBusy==='rec'";
          // The chooser's configuration sits on the button itself, since recordClick passes that
          // element to __tripRecord as ctx.el.
          button(h, "btn btn--sm btn--primary",
                 {at("data-record-config", ui::TripRecordConfig(loc, a.TripClients, true)),
                  at(ds::kOnClick, recordClick(a.Car.ID)), at(ds::cls("is-loading"), busy),
                  at(ds::attr("disabled"), busy)},
                 "circle-play", loc.T("cardetail.fahrten.record_label"));
          button(h, "btn btn--sm btn--soft",
                 ds::ActionAttrs("tripnew_" + a.Car.ID, ds::post("/api/cars/" + a.Car.ID + "/trips/new")), "pencil",
                 loc.T("cardetail.fahrten.add_label"), loc.T("cardetail.fahrten.add_title"));
        });
    });
    if (open) banner(h, loc, *open, edit);
    if (!logged.empty()) {
      auto stats = views::TripStats(a);
      i18n::Formatter f(loc.locale());
      h.el("p", {{"class", "fahrten-summary form-hint"}},
           loc.Tf("cardetail.fahrten.summary",
                  {{"Km", f.Float(stats.TotalKm, 0)}, {"Pct", std::to_string(stats.BusinessSharePct)}}));
      h.el("div", {{"class", "table-scroll"}}, [&] {
        h.el("table", {{"class", "entry-table entry-table--stack"}}, [&] {
          h.el("thead", {}, [&] {
            h.el("tr", {}, [&] {
              h.el("th", {}, loc.T("table.th.date"));
              h.el("th", {}, loc.T("trip.field.purpose"));
              h.el("th", {}, loc.T("cardetail.fahrten.th_route"));
              h.el("th", {}, loc.T("trip.field.distance"));
              // The action column has no visible heading; the hidden text names it for screen
              // readers.
              h.el("th", {}, [&] { h.el("span", {{"class", "sr-only"}}, loc.T("table.th.actions")); });
            });
          });
          h.el("tbody", {}, [&] {
            for (const auto& t : logged) tripRow(h, loc, t, a, edit);
          });
        });
      });
    } else if (!open) {
      // Shown only when there is neither a finished nor a running trip. During a first recording
      // the banner stands alone, without a hint that claims the log is empty.
      h.el("p", {{"class", "form-hint"}}, loc.T("cardetail.fahrten.empty_hint"));
    }
    if (edit) {
      placesBlock(h, loc, a);
      clientsBlock(h, loc, a);
    }
  });
}

}  // namespace movantra::features::trips
