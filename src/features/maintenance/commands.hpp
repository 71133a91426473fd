#pragma once
// The write commands of upkeep: service intervals and completed upkeep,
// service-booklet records and battery readings, on the shared command handle.
//
//   maintenance::MaintenanceCommands upkeep{.cmds = {writer, bus, profileOf}};
//   r.api("POST", "/cars/{id}/intervals", bindHandler(upkeep, &MaintenanceCommands::AddServiceInterval));
#include "features/ledger/commands.hpp"
#include "http/http.hpp"

namespace movantra::features::maintenance {

struct MaintenanceCommands {
  ledger::Commands cmds;
  // Keeps the scanned booklet pages of saved service records (the same
  // call as for invoices); empty: the pages are not kept.
  ledger::RetainInvoiceSources retainBookletSources;

  // Service intervals and completed upkeep (commands.cpp): POST
  // /cars/{id}/intervals, POST /cars/{id}/intervals/seed, PUT and DELETE
  // /intervals/{id}; POST /cars/{id}/service/{item}/done, /mfk/done,
  // /abgas/done and /swap.
  void AddServiceInterval(http::Request& req, http::ResponseWriter& w) const;
  void UpdateServiceInterval(http::Request& req, http::ResponseWriter& w) const;
  void DeleteServiceInterval(http::Request& req, http::ResponseWriter& w) const;
  void SeedServiceIntervals(http::Request& req, http::ResponseWriter& w) const;
  void CompleteService(http::Request& req, http::ResponseWriter& w) const;
  void CompleteMFK(http::Request& req, http::ResponseWriter& w) const;
  void CompleteAbgas(http::Request& req, http::ResponseWriter& w) const;
  void AddSwap(http::Request& req, http::ResponseWriter& w) const;
  // Service-booklet records (booklet.cpp): POST /cars/{id}/booklet.
  void AddServiceRecords(http::Request& req, http::ResponseWriter& w) const;
  // Battery readings (battery.cpp): POST /cars/{id}/battery, DELETE /battery/{id}.
  void AddBatteryReading(http::Request& req, http::ResponseWriter& w) const;
  void DeleteBatteryReading(http::Request& req, http::ResponseWriter& w) const;
};

}  // namespace movantra::features::maintenance
