#pragma once
// Profiles with their passkeys, car shares, charging sources, glovebox
// documents and the trip log rows.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/duration.hpp"
#include "model/civil.hpp"

namespace movantra::model {

struct Profile {
  std::string ID;
  std::string Name;
  std::optional<std::string> Email;
  std::optional<std::string> ExternalID;
  bool IsDefault = false;
  Time CreatedAt{};
  std::optional<std::string> AccountID;
  bool Protected = false;
  bool HasPassword = false;
  bool HasPasskey = false;

  // Sets the derived flag: signing in needs a password or a passkey.
  void DeriveProtected() { Protected = HasPassword || HasPasskey; }
};

struct PasskeySummary {
  std::string ID;
  std::string Name;
  Time CreatedAt{};
  std::optional<Time> LastUsedAt;
};

struct CarShare {
  std::string ID;
  std::string CarID;
  std::string ProfileID;
  std::string Role;  // "editor" or "viewer"
  Time CreatedAt{};
};

struct ChargeSource {
  std::string ID;
  std::string ProfileID;
  std::optional<std::string> CarID;  // absent: every car of the profile
  std::string Label;
  double ChfPerKwh = 0;
  Time CreatedAt{};

  bool AppliesToCar(const std::string& carID) const { return !CarID || *CarID == carID; }
};

struct UserDocument {
  std::string ID;
  std::string ProfileID;
  std::string Kind;  // "invoice", "booklet", "ausweis", "photo", ...
  std::string Title;
  std::string AssetKey;
  std::string ContentType;
  std::optional<Time> DocDate;
  std::optional<Time> ValidFrom;
  std::optional<Time> ValidTo;
  Time CreatedAt{};
  std::vector<std::string> CarIDs;
  std::string EntryID;
  std::string ServiceRecordID;
  std::optional<int64_t> SortOrder;
};

std::vector<std::string> DocumentKinds();

struct Trip {
  std::string ID;
  std::string CarID;
  std::string OwnerProfileID;
  Time StartedAt{};
  std::optional<Time> EndedAt;
  std::optional<int64_t> StartOdometer;
  std::optional<int64_t> EndOdometer;
  std::optional<double> DistanceKm;
  bool DistanceEstimated = false;
  std::string Source;
  std::string Purpose;
  std::string FromLabel;
  std::string ToLabel;
  std::string Note;
  bool HasTrack = false;
  std::optional<std::string> ClientID;
  bool Billable = false;
  std::optional<int64_t> RateRpPerKm;
  std::optional<Time> BilledAt;
  Time CreatedAt{};
  Time UpdatedAt{};

  // The entered or measured distance; else end minus start reading when the
  // end is not below the start; else 0.
  double Distance() const;
  // From the start to the end (now for an open trip); 0 when the end lies
  // before the start.
  ::movantra::Duration Duration(Time now) const;
  bool IsOpen() const { return !EndedAt; }
  // The trip's own rate when above 0, else the client's default when above 0,
  // else 70 Rappen per km.
  int64_t EffectiveRateRpPerKm(int64_t clientDefaultRp) const;
  // Distance times the rate in whole Rappen, halves away from zero.
  int64_t AmountRp(int64_t rateRpPerKm) const;
};

struct NamedLocation {
  std::string ID;
  std::string OwnerProfileID;
  std::string Name;
  double Lat = 0;
  double Lng = 0;
  int64_t RadiusM = 0;
  std::string Kind;  // "home", "work" or "other"
  Time CreatedAt{};
};

struct TripClient {
  std::string ID;
  std::string OwnerProfileID;
  std::string Name;
  std::string Address;
  int64_t DefaultRateRpPerKm = 0;
  std::string Currency;
  Time CreatedAt{};
};

struct LatLng {
  double Lat = 0;
  double Lng = 0;
};

// "business", "private", "commute": the order the dialogs offer them in.
std::vector<std::string> TripPurposes();
// "home", "work", "other".
std::vector<std::string> LocationKinds();

// A wall-clock time in some zone: the weekday and hour are read as they stand.
using LocalTime = std::chrono::local_time<std::chrono::seconds>;
// The server's current local time.
LocalTime LocalNow();

// "business" on Monday to Friday from the start hour up to (not including)
// the end hour, else "private"; never "commute".
std::string SuggestTripPurpose(LocalTime t, int workStartHour, int workEndHour);

// Great-circle distance in metres on the sphere of the Earth's mean diameter.
double haversineMeters(double lat1, double lng1, double lat2, double lng2);

// The first place, in the order given, whose centre lies at most its radius
// from the point.
const NamedLocation* matchLocation(const std::vector<NamedLocation>& places, double lat, double lng);

struct TripClassification {
  std::string Purpose;
  std::string StartName;
  std::string EndName;
  bool Matched = false;
};
// The purpose and place names of a trip from the places at its two ends;
// Matched is false (and the rest empty) when neither end lies at a place.
TripClassification ClassifyByLocations(const std::vector<NamedLocation>& places, double startLat, double startLng,
                                       double endLat, double endLng);

}  // namespace movantra::model
