#pragma once
// The trip log's commands: live recording (start, waypoint, point batches,
// stop), trips entered by hand, named places, trip clients and the openers
// of the trip dialogs, with the rules they share.
//
//   auto trips = std::make_shared<const trips::TripCommands>(cmds);
//   r.api("POST", "/cars/{id}/trips", ledger::bindHandler(trips, &trips::TripCommands::AddTrip));
//
// Trips belong to a car (owner or editor may write; the map opener admits any
// role); places and clients belong to the acting profile, and every
// statement on them is limited to that profile's rows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/ledger/registry.hpp"
#include "core/error.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/package.hpp"
#include "features/ledger/trip_rows.hpp"
#include "http/http.hpp"
#include "model/records.hpp"

namespace movantra::db {
class Rows;
class Value;
}  // namespace movantra::db

namespace movantra::features::trips {

// ---- request records

struct GpsPoint {
  double Lat = 0;
  double Lng = 0;
  double Acc = 0;
};

struct GpsFix {
  std::optional<double> Lat;
  std::optional<double> Lng;
  double Acc = 0;
  bool Live = false;
  std::string TabID;
  std::string ClientID;
  bool hasFix() const { return Lat && Lng; }
};

struct TripForm {
  std::string TabID;
  std::string Date;
  std::string Purpose;
  std::optional<int64_t> StartKm;
  std::optional<int64_t> EndKm;
  std::optional<double> DistanceKm;
  std::string FromLabel;
  std::string ToLabel;
  std::string Note;
  std::string ClientID;
  bool Billable = false;
  std::optional<int64_t> RateRpPerKm;
};

struct ClientForm {
  std::string TabID;
  std::string Name;
  std::string Address;
  std::optional<int64_t> Rate;
  std::string Currency;

  struct Cleaned {
    std::string Name;
    int64_t Rate = 70;
    std::string Currency;
  };
  // Trimmed name; the rate when above 0, else 70; the currency trimmed and
  // upper-cased, "CHF" when empty.
  Cleaned clean() const;
};

// ---- rules

// Great-circle kilometres (diameter 12742.0176 km).
double haversineKm(double lat1, double lng1, double lat2, double lng2);
// The sum over consecutive points; 0 for fewer than two.
double haversineSumKm(const std::vector<model::LatLng>& points);
// Whole km/h since the start, halves away from zero; 0 without elapsed time
// or outside 0 to 299 km/h.
int64_t driveAvgKmh(model::Time startedAt, double km, model::Time now);
int64_t driveAvgKmh(model::Time startedAt, double km);
// The end of a live trip: the click time of its stop (Unix milliseconds of
// the browser clock) kept between earliest and now; now without one.
model::Time stopTime(std::optional<double> clickedMs, model::Time earliest, model::Time now);

// The trip form's purpose: anything but "commute", "private" and "business"
// is "business".
std::string normalizePurpose(std::string_view p);
struct DistanceAndSource {
  std::optional<double> DistanceKm;  // absent: stored as NULL
  std::string Source;                // "manual" or "odometer"
};
// A typed distance above 0 is "manual"; else end minus start readings when
// both are there and the end is not below the start, "odometer"; else no
// distance, "odometer".
DistanceAndSource formDistance(std::optional<double> km, std::optional<int64_t> start, std::optional<int64_t> end);
// A distance as the trip form shows it: rounded to 0.1 km.
double formDistanceShown(double km);
// The distance an edit stores: the stored one when the form sends it back as
// shown (the field was left as it was), else the form's.
std::optional<double> editedDistance(std::optional<double> sent, std::optional<double> stored);

// Trip constants of the live recording.
inline constexpr double kMaxAccuracyM = 30.0;
inline constexpr double kMinSpacingM = 8.0;
inline constexpr size_t kMaxRoutedPoints = 25;

// Options of the trip commands.
struct TripOptions {
  // The server's local time, for the purpose suggested at the start.
  std::function<model::LocalTime()> localNow = model::LocalNow;
  // The signed-in profile's name, the issuer of an expense statement; empty
  // or unset: none.
  std::function<std::string(const http::Request&)> profileName;
};

class TripCommands {
 public:
  explicit TripCommands(ledger::Commands cmds, TripOptions opts = {})
      : cmds_(std::move(cmds)), opts_(std::move(opts)) {}

  // Live recording: POST "/cars/{id}/trips/start", "/trips/{id}/waypoint",
  // "/trips/{id}/points", "/trips/{id}/stop".
  void StartTrip(http::Request& req, http::ResponseWriter& w) const;
  void WaypointTrip(http::Request& req, http::ResponseWriter& w) const;
  void StreamPoints(http::Request& req, http::ResponseWriter& w) const;
  void StopTrip(http::Request& req, http::ResponseWriter& w) const;

  // Dialog commands: POST "/cars/{id}/trips", PUT and DELETE "/trips/{id}",
  // POST "/places", DELETE "/places/{id}", POST "/clients", PUT and DELETE
  // "/clients/{id}".
  void AddTrip(http::Request& req, http::ResponseWriter& w) const;
  void UpdateTrip(http::Request& req, http::ResponseWriter& w) const;
  void DeleteTrip(http::Request& req, http::ResponseWriter& w) const;
  void AddNamedLocation(http::Request& req, http::ResponseWriter& w) const;
  void DeleteNamedLocation(http::Request& req, http::ResponseWriter& w) const;
  void AddTripClient(http::Request& req, http::ResponseWriter& w) const;
  void UpdateTripClient(http::Request& req, http::ResponseWriter& w) const;
  void DeleteTripClient(http::Request& req, http::ResponseWriter& w) const;

  // Dialog openers with the check of the command they lead to.
  void ShowTripFormNew(http::Request& req, http::ResponseWriter& w) const;
  void ShowTripStop(http::Request& req, http::ResponseWriter& w) const;
  void ShowDriveView(http::Request& req, http::ResponseWriter& w) const;
  void ShowTripFormEdit(http::Request& req, http::ResponseWriter& w) const;
  void ShowPlaceNew(http::Request& req, http::ResponseWriter& w) const;
  void ShowTripMap(http::Request& req, http::ResponseWriter& w) const;
  // POST "/clients/{id}/edit": "ui.client.edit" with the client's id in TripID.
  void ShowClientEdit(http::Request& req, http::ResponseWriter& w) const;

  // POST "/statement" (statement.cpp): a plain form post of client_id, from
  // and to; answers the PDF and marks its trips billed.
  void IssueStatement(http::Request& req, http::ResponseWriter& w) const;

  // Stores one point as the trip's next (the number and the insert are one
  // statement, so overlapping requests never take the same number).
  Result<void> appendTripPoint(std::string_view tripID, double lat, double lng, double acc) const;
  // Stores the points that pass the accuracy and spacing gate; how many.
  int appendGatedBatch(std::string_view tripID, const std::vector<GpsPoint>& points) const;
  // The haversine sum over the stored points.
  Result<double> gpsDistanceKm(std::string_view tripID) const;
  // Road distance when configured and the track has 2 to 25 points, else the
  // haversine sum; 0 when there is no track of two points.
  double finalTripDistanceKm(const Context& ctx, std::string_view profileID, std::string_view tripID) const;
  struct Endpoints {
    bool found = false;
    double startLat = 0, startLng = 0, endLat = 0, endLng = 0;
  };
  Endpoints tripEndpoints(std::string_view tripID) const;
  // Raises the car's odometer to the reading; never lowers it.
  void advanceOdometer(std::string_view carID, std::optional<int64_t> endKm) const;
  // The trip when it loads and the caller may edit its car; otherwise the
  // request has been answered (404 "Trip not found", 404 "Not found", 403
  // "Forbidden").
  std::optional<model::Trip> tripForAccess(http::ResponseWriter& w, const http::Request& req,
                                           std::string_view tripID) const;
  std::string actingProfileID(const http::Request& req) const;
  struct Billing {
    std::optional<std::string> clientID;  // only a client of the acting profile
    int64_t billable = 0;
    std::optional<int64_t> rate;
  };
  Billing billingValues(const TripForm& f, std::string_view profileID) const;
  // The car's current reading, 0 when it cannot be read or has none.
  int64_t carCurrentKm(std::string_view carID) const;

  const ledger::Commands& commands() const { return cmds_; }

 private:
  void stopGPSTrip(http::Request& req, http::ResponseWriter& w, const model::Trip& t) const;
  // The capture time of the trip's last stored point, else its start.
  model::Time lastPointTime(const model::Trip& t) const;
  void stopOdometerTrip(http::Request& req, http::ResponseWriter& w, const model::Trip& t) const;
  void updateLiveDistance(std::string_view tripID, double km, bool ok, std::string_view failMsg) const;
  ledger::Commands cmds_;
  TripOptions opts_;
};

}  // namespace movantra::features::trips
