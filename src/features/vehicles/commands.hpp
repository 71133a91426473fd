#pragma once
// The write commands of a vehicle: create and update from the car form,
// primary, odometer, public flag, dispose, reactivate and delete, and the
// shared writers behind them (row insert, first costs, disposal, the
// removal of a vehicle's stored files).
//
//   auto cars = std::make_shared<const vehicles::CarCommands>(cmds, services);
//   r.api("POST", "/cars", ledger::bindHandler(cars, &vehicles::CarCommands::CreateCar));
//
// The services of later subsystems (vehicle tax, reference data) come in as
// function objects; an empty one falls back to the built-in behaviour
// described at CarServices.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "features/ledger/registry.hpp"
#include "core/error.hpp"
#include "features/ledger/car_request.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/package.hpp"
#include "http/http.hpp"
#include "model/civil.hpp"

namespace movantra::db {
class Conn;
}

namespace movantra::features::vehicles {

// Decodes the JSON body. On a value of the wrong type the error comes back
// with the request as far as it was read (its TabID among it).
struct DecodedCarRequest {
  ledger::CreateCarRequest req;
  bool ok = false;
};
DecodedCarRequest decodeCarRequest(std::string_view body);

// The check of the car form: "Model year must be a four-digit year" for a
// year neither 0 nor 1000..9999, else "Invalid <label> (use YYYY-MM-DD)" for
// the first date that is not blank and not a YYYY-MM-DD date; empty text
// when everything passes.
using NamedDate = std::pair<std::string_view, std::string_view>;  // label, text as posted
std::string validateCarForm(int64_t modelYear, std::span<const NamedDate> dates);
// validateCarForm on the request's year and its seven dates, in form order.
std::string validateCarRequest(const ledger::CreateCarRequest& r);

// What the vehicle commands use of later subsystems. An empty slot falls
// back as noted.
struct CarServices {
  // Fills empty technical fields from the reference data. Empty: no fill.
  std::function<void(ledger::CreateCarRequest&)> enrichCarRequest;
  // (source label, l/100 km) of a drivetrain. Empty: builtinFuelConsumption.
  std::function<std::pair<std::string, double>(std::string_view drivetrain)> defaultFuelConsumptionL100km;
  // Stores the yearly tax charge of a car that has none. Empty:
  // storeFallbackTax (no tax engine: the fallback, else the placeholder).
  std::function<void(db::Conn&, std::string_view carID, bool allowPlaceholder, double fallback)> refreshEstimatedTax;
  // Recomputes the tax of the car's plate group. Empty: nothing.
  std::function<void(db::Conn&, std::string_view carID)> refreshPlateGroupTax;
  // Recomputes the vignette charges of the car's plate group. Empty: nothing.
  std::function<void(db::Conn&, std::string_view carID)> refreshPlateGroupVignette;
  // Fills missing efficiency class and CO2 from the type approval. Empty: nothing.
  std::function<bool(db::Conn&, std::string_view carID)> refreshTaxSpecFills;
};

// The consumption used when no reference data answers: 6.2 for "diesel" and
// "hybrid", 5.7 for "phev", 0 for "elektro" and "wasserstoff", else 7.1.
std::pair<std::string, double> builtinFuelConsumption(std::string_view drivetrain);
// A "tax" charge for a car without one (and not suppressed): the fallback
// per year when positive (is_estimated 0), else with allowPlaceholder 400
// (is_estimated 2). Failures are logged.
void storeFallbackTax(db::Conn& db, std::string_view carID, bool allowPlaceholder, double fallback);

// Writes a new row of cars for the owner from its own copy of the request;
// (id, stored name), or "insert car: ..." on failure.
Result<std::pair<std::string, std::string>> insertCarRow(db::Conn& db, std::string_view ownerProfileID,
                                                         ledger::CreateCarRequest req, const CarServices& svc = {});
// The first cost rows of a new car: insurance and parking charges, the
// estimated tax and the buy entry. Failures are logged, the rest still
// tried; the first one comes back, for a caller that writes in one
// transaction and keeps nothing of a half-seeded car.
Result<void> seedInitialCosts(db::Conn& db, std::string_view carID, std::string_view carName,
                              const ledger::CreateCarRequest& req, const CarServices& svc = {});
// True when the car has neither entries nor recurring charges; false (and
// logged) when the count fails.
bool hasNoCostBasis(db::Conn& db, std::string_view carID);
// The buy entry of a typed purchase price (nothing without one), dated on
// the purchase day or today.
Result<void> insertBuyEntry(db::Conn& db, std::string_view carID, std::string_view carName,
                            const ledger::CreateCarRequest& req);
// Whether the car has a buy entry; true when the check fails, so nothing is doubled.
bool hasBuyEntry(db::Conn& db, std::string_view carID);

// "sold", "gifted", "transferred" or "scrapped"; anything else is "sold".
std::string disposeReason(std::string_view raw);
// Stamps the disposal (at the given time, else now) and releases the car's
// plates; the error only when the disposal itself could not be written.
Result<void> disposeCarRow(db::Conn& db, std::string_view carID, std::string_view reason,
                           const CarServices& svc = {}, std::optional<model::Time> at = std::nullopt);

// Removes the stored files of a car about to be deleted, on the caller's
// connection (normally the transaction that deletes the car row too): the
// blobs of its entries' documents, its documents linked to no other car
// (rows and blobs, every stored variant), only its link to documents shared
// with other cars, its registration scan and its photo blobs. A blob that a
// remaining document still names is kept. Any failed statement is returned.
Result<void> deleteAssetsForCar(db::Conn& tx, std::string_view carID);

class CarCommands {
 public:
  CarCommands(ledger::Commands cmds, CarServices svc) : cmds_(std::move(cmds)), svc_(std::move(svc)) {}

  // POST "/api/cars", PUT "/api/cars/{id}".
  void CreateCar(http::Request& req, http::ResponseWriter& w) const;
  void UpdateCar(http::Request& req, http::ResponseWriter& w) const;
  // POST and DELETE "/api/cars/{id}/primary".
  void SetPrimaryCar(http::Request& req, http::ResponseWriter& w) const;
  void UnsetPrimaryCar(http::Request& req, http::ResponseWriter& w) const;
  // POST "/api/cars/{id}/odometer".
  void UpdateOdometer(http::Request& req, http::ResponseWriter& w) const;
  // POST and DELETE "/api/cars/{id}/public".
  void setCarPublic(http::Request& req, http::ResponseWriter& w, bool flag) const;
  // POST "/api/cars/{id}/dispose?reason=...", DELETE "/api/cars/{id}/dispose".
  void DisposeCar(http::Request& req, http::ResponseWriter& w) const;
  void ReactivateCar(http::Request& req, http::ResponseWriter& w) const;
  // POST "/api/cars/{id}/plate-group": joins, moves or leaves a plate group
  // and sets its e-vignette flag (sharing.cpp).
  void SetPlateGroup(http::Request& req, http::ResponseWriter& w) const;
  // POST "/api/cars/{id}/shares": grants or revokes a profile's role; owner only.
  void ShareCar(http::Request& req, http::ResponseWriter& w) const;
  // DELETE "/api/cars/{id}".
  void DeleteCar(http::Request& req, http::ResponseWriter& w) const;

  // disposeCarRow and, on success, "car.updated".
  Result<void> DisposeCarByID(std::string_view carID, std::string_view reason) const;

  const ledger::Commands& commands() const { return cmds_; }
  const CarServices& services() const { return svc_; }

 private:
  void toast(const http::Request& req, std::string_view tabID, std::string_view key) const;
  ledger::Commands cmds_;
  CarServices svc_;
};

}  // namespace movantra::features::vehicles
