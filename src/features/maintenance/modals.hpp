#pragma once
// The maintenance dialogs of a vehicle: the service-interval dialog with the
// row actions of a stored interval, and the dialogs that record upkeep done
// (a service item, the inspection, the exhaust test, the odometer, a tyre
// swap). They only set page signals and post them; the commands check
// everything again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/ledger/dialog_json.hpp"
#include "i18n/i18n.hpp"
#include "model/service.hpp"
#include "model/tyres.hpp"
#include "web/html.hpp"

namespace movantra::features::maintenance {

// The server's local date as YYYY-MM-DD.
std::string localToday();



// ---- service intervals

// The dialog's initial signals: every_km, every_months, item, last_date, last_km.
std::string intervalSignals(const model::ServiceInterval* iv);
// Adds to the vehicle carID (iv null) or edits iv.
void ServiceIntervalModal(web::Html& h, const i18n::Localizer& loc, const model::ServiceInterval* iv,
                          std::string_view carID);
// The edit and delete buttons of a stored interval.
void ServiceIntervalRowActions(web::Html& h, const i18n::Localizer& loc, std::string_view intervalID);

// ---- completions

// km > 0 as the km signal, else null; today is YYYY-MM-DD.
std::string serviceDoneSignals(int64_t km, std::string_view label, std::string_view today);
std::string mfkDoneSignals(int64_t km, std::string_view today);
std::string abgasDoneSignals(int64_t km, std::string_view today);
std::string odometerSignals(int64_t km);
std::string tyreSwapSignals(int64_t km, std::string_view mounted, std::string_view description,
                            std::string_view today);

// The label of the first set that is not mounted; empty when there is none.
std::string defaultMounted(const std::vector<model::TyreSet>& sets);

void ServiceDoneModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, std::string_view item,
                      int64_t km, std::string_view today);
void MFKDoneModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, int64_t km,
                  std::string_view today);
void AbgasDoneModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, int64_t km,
                    std::string_view today);
void OdometerModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, int64_t km);
void TyreSwapModal(web::Html& h, const i18n::Localizer& loc, std::string_view carID, int64_t km,
                   const std::vector<model::TyreSet>& sets, std::string_view today);
// The datalist "tyre-set-presets" of set-name suggestions.
void tyreSetPresetsDatalist(web::Html& h, const i18n::Localizer& loc);

}  // namespace movantra::features::maintenance
