#pragma once
// The trip log's dialogs and the trips tab: the client and statement
// dialogs, the trip map, the trip form, the named-place dialog, the live
// drive view with its summary, and the tab "fahrten" of the car page. They
// only render and set page signals; the commands check everything again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/records.hpp"
#include "web/html.hpp"

namespace movantra::features::trips {

// ---- clients and statements

// The client dialog's signals, in the order client_name, client_address,
// client_rate, client_currency.
std::string clientSignals(const model::TripClient* c);
// mode "edit" with a client edits it; anything else adds one.
void ClientModal(web::Html& h, const i18n::Localizer& loc, std::string_view mode, const model::TripClient* c);
// A plain form post to /api/statement; from and to are YYYY-MM-DD.
void StatementModal(web::Html& h, const i18n::Localizer& loc, const std::vector<model::TripClient>& clients,
                    std::string_view from, std::string_view to);

// ---- the trip map

struct TrackPath {
  std::string Points;  // "x,y x,y ..." with one decimal
  std::string StartX, StartY, EndX, EndY;
  bool OK = false;
};
// An equirectangular projection about the mean latitude, fitted into the
// view inside the margin with one scale for both axes, centred, north up.
// Fewer than two points, or all at one place: not OK.
TrackPath projectTrack(const std::vector<model::LatLng>& points, double width, double height, double margin);
// The trip's distance in whole kilometres ("%.0f").
std::string tripDistanceKm(const model::Trip& t);
void TripMapModal(web::Html& h, const i18n::Localizer& loc, const model::Trip& t,
                  const std::vector<model::LatLng>& track);
void TripMapButton(web::Html& h, const i18n::Localizer& loc, std::string_view tripID);

// ---- the trip form

// The eleven form signals. In edit and stop mode a trip without readings
// keeps its reading fields empty; an empty reading, distance or rate is
// left out of the object, so the form never invents a value for it.
std::string tripFormSignals(const model::Trip* t, int64_t currentKm, std::string_view suggestedPurpose);
void TripFormModal(web::Html& h, const i18n::Localizer& loc, std::string_view mode, const model::Trip* t,
                   std::string_view carID, int64_t currentKm, std::string_view suggestedPurpose,
                   const std::vector<model::TripClient>& clients);
void TripRowActions(web::Html& h, const i18n::Localizer& loc, std::string_view tripID);

// ---- named places

void PlaceModal(web::Html& h, const i18n::Localizer& loc);

// ---- the live drive view and its summary

// Unix milliseconds.
int64_t unixMillis(model::Time t);
std::string driveSignals(int64_t startMillis, int64_t avgKmh, std::string_view waitingText, double distanceKm);
// At most 301 [lat, lng] pairs ending with the track's last point; empty
// text for an empty track.
std::string driveTrailSeed(const std::vector<model::LatLng>& track);
std::string driveSummaryDist(const model::Trip& t);
int64_t driveTripAvgKmh(const model::Trip& t);
std::string driveTripDuration(const model::Trip& t);
void DriveView(web::Html& h, const i18n::Localizer& loc, const model::Trip& t, const std::vector<model::LatLng>& track,
               double distanceKm, int64_t avgKmh, std::string_view clientName);
void DriveSummary(web::Html& h, const i18n::Localizer& loc, const model::Trip& t,
                  const std::vector<model::LatLng>& track);

// ---- the trips tab

void carTripsPanel(web::Html& h, const i18n::Localizer& loc, const model::CarAnalysis& a);

}  // namespace movantra::features::trips
