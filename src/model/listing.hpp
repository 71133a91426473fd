#pragma once
// Sale listings with the seller's disclosure choices, and the veteran
// mileage check.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/civil.hpp"

namespace movantra::model {

// "draft", "active", "reserved", "sold" or "withdrawn".
bool IsLiveListingStatus(std::string_view status);

struct ListingDisclosure {
  bool Photos = false;
  bool PlateReminder = false;
  bool Specs = false;
  bool MFK = false;
  bool Location = false;
  std::string ServiceHistory;  // "none", "summary", "dated" or "full"
  bool SpecSheet = false;
  bool Provenance = false;
  bool ValueCurve = false;
  bool Badges = false;
  bool SwissMarkers = false;
  bool ConditionTags = false;
  std::string LocationText;
  std::vector<std::string> Tags;
  std::string ContactValue;
};

struct CarListing {
  std::string ID;
  std::string CarID;
  std::string Status;
  std::string PriceMode;
  std::optional<double> PriceAmount;
  std::string PriceCurrency;
  ListingDisclosure Disclosure;
  std::string ContactMode;
  std::string PublicToken;
  Time CreatedAt{};
  Time UpdatedAt{};
  std::optional<Time> SoldAt;

  bool IsLive() const { return IsLiveListingStatus(Status); }
  std::string MarshalDisclosure() const;
};

std::string MarshalDisclosure(const ListingDisclosure& d);
// Empty text: a disclosure that shows nothing. Members that do not decode
// keep their defaults.
ListingDisclosure ParseDisclosure(std::string_view json);

struct VeteranMileage {
  bool Applies = false;
  double Years = 0;
  int64_t Km = 0;
  double KmPerYear = 0;
  bool Over = false;
  bool Near = false;
  int64_t RemainingKm = 0;
};

// since absent means no registration date.
VeteranMileage VeteranMileageOf(std::optional<Time> since, int64_t kmAtRegistration, int64_t currentKm, Time now);

}  // namespace movantra::model
