// The cost estimator's dialog registration and the save of its vehicle.
#include "features/estimator/save.hpp"
#include "core/text.hpp"
#include "features/ledger/stream_text.hpp"

#include <ctime>

#include "db/db.hpp"
#include "features/ledger/audit.hpp"
#include "features/estimator/dialog.hpp"
#include "features/ledger/history.hpp"
#include "i18n/i18n.hpp"
#include "log/log.hpp"
#include "model/event.hpp"
#include "ui/ui.hpp"
#include "web/signals.hpp"

namespace movantra::features::estimator {

namespace {

// Takes the year from the server's local time zone, not UTC, so around New Year it can differ from
// the UTC year. tm_year counts from 1900: 126 gives 2026.
int localYear() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

// Fails at two points, when the request yields no signals or when a listed signal cannot be read
// into its field. Either way the caller gets the error and no partly filled struct.
Result<WizardSaveSignals> readSaveSignals(const http::Request& req) {
  auto s = MOVANTRA_TRY(web::ReadSignals(req));
  WizardSaveSignals v;
  auto r = s.read({{"tabId", &v.TabID},
                   {"wiz_make", &v.WizMake},
                   {"wiz_model", &v.WizModel},
                   {"wiz_year", &v.WizYear},
                   {"wiz_new_price", &v.WizNewPrice},
                   {"wiz_fuel_type", &v.WizFuelType},
                   {"wiz_fuel_l100km", &v.WizFuelL100km},
                   {"wiz_fuel_price", &v.WizFuelPrice},
                   {"wiz_fin_type", &v.WizFinType},
                   {"wiz_purchase_price", &v.WizPurchasePrice},
                   {"wiz_residual_value", &v.WizResidualValue},
                   {"wiz_credit_price", &v.WizCreditPrice},
                   {"wiz_tax_year", &v.WizTaxYear},
                   {"wiz_insurance_year", &v.WizInsuranceYear},
                   {"wiz_parking_month", &v.WizParkingMonth},
                   {"wiz_current_km", &v.WizCurrentKm},
                   {"wiz_tg_code", &v.WizTGCode}});
  if (!r) return std::unexpected(r.error());
  return v;
}

}  // namespace

// The handler owns deps by move, because it runs long after this call returns. Both callables are
// asked again at each opening, so the dialog follows a database that opens later or a change of
// year.
void RegisterWizardDialog(live::UICatalogue& catalogue, WizardDialogDeps deps) {
  catalogue.addDialog("ui.wizard.show", "failed to render TCO wizard modal", model::Access::None,
                      [deps = std::move(deps)](live::Stream& s,
                                               const model::Event&) -> std::optional<web::TrustedHtml> {
                        auto loc = ledger::localizerOf(s);
                        WizardModalInput in{.referenceData = deps.referenceData && deps.referenceData(),
                                            .year = deps.currentYear ? deps.currentYear() : localYear()};
                        return web::render([&](web::Html& h) { TCOWizardModal(h, loc, in); });
                      });
}

// Works on the signals alone, without database or clock. Optional amounts are set only when above
// zero; otherwise the request keeps its own default, so an empty form field does not become a
// stated price of 0.
ledger::CreateCarRequest wizardCarRequest(const WizardSaveSignals& s) {
  ledger::CreateCarRequest r;
  r.TabID = s.TabID;
  r.Make = std::string(trimSpace(s.WizMake));
  r.Model = std::string(trimSpace(s.WizModel));
  r.ModelYear = s.WizYear;
  // Must come before the branch below, which tests the mapped drivetrain and not the raw signal.
  r.Drivetrain = s.WizFuelType == "lpg" ? std::string("gas") : s.WizFuelType;
  // The form has one consumption and one price signal for all fuels, and the drivetrain decides
  // their unit. With "elektro", 18 and 0.30 become kWh per 100 km and price per kWh; with any
  // other value they are litres and price per litre.
  if (r.Drivetrain == "elektro") {
    r.ConsumptionKwh100km = s.WizFuelL100km;
    r.PricePerKwh = s.WizFuelPrice;
  } else {
    r.FuelConsumptionL100km = s.WizFuelL100km;
    r.FuelPricePerL = s.WizFuelPrice;
  }
  r.TaxPerYear = s.WizTaxYear;
  r.InsurancePerYear = s.WizInsuranceYear;
  r.ParkingMonthChf = s.WizParkingMonth;
  if (s.WizNewPrice > 0) r.NewPrice = s.WizNewPrice;
  if (s.WizResidualValue > 0) r.EstimatedSellPrice = s.WizResidualValue;
  if (s.WizCurrentKm > 0) {
    r.CurrentKm = s.WizCurrentKm;
    // The car is bought at the odometer it has now: only what is driven
    // from here on counts as driven while owned.
    r.PurchaseKm = s.WizCurrentKm;
  }
  // The credit price stands in only when the purchase price is exactly 0 and the financing is
  // "credit". Purchase 0 and credit 30000 give 30000; the same numbers under "leasing" leave the
  // purchase price unset.
  double price = s.WizPurchasePrice;
  if (price == 0 && s.WizFinType == "credit") price = s.WizCreditPrice;
  if (price > 0) r.PurchasePrice = price;
  if (std::string code(trimSpace(s.WizTGCode)); !code.empty()) r.TypeApproval = code;
  return r;
}

void WizardSave::SaveWizardCar(http::Request& req, http::ResponseWriter& w) const {
  auto toast = [&](std::string_view tabID, std::string_view key) {
    if (tabID.empty()) return;
    cmds.publish({.Type = "ui.toast", .Message = i18n::T(req, key), .SourceTabID = std::string(tabID)});
  };
  auto sig = readSaveSignals(req);
  if (!sig) {
    // Without readable signals there is no tab to tell; the page's own
    // failure notice shows the refusal.
    log::Warn("§104: wizard save: failed to read signals", {{"error", sig.error()}});
    return http::plainText(w, 400, "bad signals");
  }
  const WizardSaveSignals& s = *sig;
  ledger::CreateCarRequest r = wizardCarRequest(s);
  // Tests the trimmed names, so a make of blanks alone is refused too, before anything is looked
  // up or written.
  if (r.Make.empty() || r.Model.empty()) {
    toast(s.TabID, "wizard.save.err_name");
    return w.writeHeader(204);
  }
  // Enrichment may change the request, so it runs before the insert and the seeding read it, and
  // it stays outside the transaction.
  if (!r.TypeApproval.empty() && services.enrichCarRequest) services.enrichCarRequest(r);
  std::string owner = ledger::actingProfile(cmds.profileOf, req);
  if (!cmds.writer) {
    toast(s.TabID, "wizard.save.err");
    return w.writeHeader(204);
  }
  std::string carID;
  // The car row comes first because the seeding and the audit row need its id. Each step returns
  // its error at once, which ends the transaction as failed.
  auto written = cmds.writer->transact([&](db::Tx& tx) -> Result<void> {
    auto created = MOVANTRA_TRY(vehicles::insertCarRow(tx, owner, r, services));
    const auto& [id, name] = created;
    if (auto seeded = vehicles::seedInitialCosts(tx, id, name, r, services); !seeded) return seeded;
    // The snapshot is read through the same transaction, after the seeding, so it sees the row
    // that is not yet committed.
    ledger::EventRow audit{.Kind = "mutation",
                           .Actor = owner,
                           .CarID = id,
                           .Entity = "car",
                           .EntityID = id,
                           .Verb = "create",
                           .After = ledger::entitySnapshot(tx, "car", id)};
    if (auto logged = ledger::writeEventIn(tx, audit); !logged) return wrapErr(logged.error(), "audit car create");
    // Set only after the last step, for the event published below.
    carID = id;
    return {};
  });
  if (!written) {
    log::Error("§104: wizard save failed", {{"error", written.error()}});
    toast(s.TabID, "wizard.save.err");
    return w.writeHeader(204);
  }
  // The success toast is handed to finish separately from car.created, and is left out when no tab
  // id came with the signals.
  std::vector<model::Event> afterClose;
  if (!s.TabID.empty())
    afterClose.push_back({.Type = "ui.toast", .Message = i18n::T(req, "wizard.save.toast"), .SourceTabID = s.TabID});
  cmds.finish(w, s.TabID, {.events = {{.Type = "car.created", .CarID = carID}}, .afterClose = std::move(afterClose)});
}

}  // namespace movantra::features::estimator
