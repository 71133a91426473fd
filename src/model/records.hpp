#pragma once
// Profiles with their passkeys, car shares, charging sources, glovebox
// documents and the trip log rows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace movantra::model
