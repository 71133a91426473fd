#pragma once
// The commands of a vehicle's market valuations and damage impairments:
// POST /cars/{id}/valuations, DELETE /valuations/{id}, POST
// /cars/{id}/impairments and DELETE /impairments/{id}. They share the
// writer, the bus and the access check of the feature's Commands.
//
//   auto values = std::make_shared<const cardetail::ValueCommands>(cmds);
//   r.api("POST", "/cars/{id}/valuations", ledger::bindHandler(values, &cardetail::ValueCommands::AddValuation));
#include <optional>
#include <string>

#include "features/ledger/registry.hpp"
#include "features/ledger/commands.hpp"
#include "features/ledger/package.hpp"
#include "http/http.hpp"

namespace movantra::features::cardetail {

// The manual haircut of an impairment as stored: a percentage above 0 as a
// fraction of 1, at most 1; none for 0, a negative value or none.
std::optional<double> impairmentImpactFraction(std::optional<double> pct);

class ValueCommands {
 public:
  explicit ValueCommands(ledger::Commands cmds) : cmds_(std::move(cmds)) {}

  void AddValuation(http::Request& req, http::ResponseWriter& w) const;
  void DeleteValuation(http::Request& req, http::ResponseWriter& w) const;
  void AddValueImpairment(http::Request& req, http::ResponseWriter& w) const;
  void DeleteValueImpairment(http::Request& req, http::ResponseWriter& w) const;

 private:
  ledger::Commands cmds_;
};

}  // namespace movantra::features::cardetail
