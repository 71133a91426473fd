#pragma once
// The car form dialog (CarFormModal): one form with five tabs whose state
// lives in browser signals, opened by "ui.car.new", "ui.car.edit" and
// "ui.car.edit.costs" and, in scan mode, by the registration scan and the
// number lookup. Saving goes through the create and update commands
// (POST "/api/cars", PUT "/api/cars/{id}").
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.hpp"
#include "live/live.hpp"
#include "model/car.hpp"
#include "web/html.hpp"

namespace movantra::db {
class Pool;
}

namespace movantra::features::vehicles {

struct ScanNotice {
  std::string Field;  // signal name of the field concerned; may be empty
  std::string Message;
};

// What a registration scan or a number lookup filled in.
struct ScanContext {
  std::vector<ScanNotice> Notices;
  std::vector<std::string> Filled;
  std::string ImageB64;  // JPEG as base64; may be empty
};

// The initial signal object of the form: defaults of a new vehicle, then
// the stored vehicle's values; `_form_tab` is the tab, "fahrzeug" when empty.
std::string carFormSignals(const model::Car* car, std::string_view tab);
// Vehicle group -> ordered [{v, l}] body-style options, labels in loc's language.
std::string carFormBodyStylesJSON(const i18n::Localizer& loc);
// {"filled": [...], "warn": {field: true}}; "{}" without a scan context.
std::string carFormScanJSON(const ScanContext* scan);
std::string getCarFormURL(const model::Car* car);
std::string carFormSubmitKey(const model::Car* car);
std::string carFormCloseAction(bool scanMode);
std::string carFormScanSaveClick(const model::Car* car);

// The extension points of later subsystems; an empty slot renders nothing.
struct CarFormSlots {
  // True while the type-approval reference database is open (make/model type-ahead).
  std::function<bool()> referenceData;
  // The registration-document drop field of a new vehicle (shown when AI can read it).
  std::function<void(web::Html&, const i18n::Localizer&)> scanField;
  // The number-lookup field of a new vehicle.
  std::function<void(web::Html&, const i18n::Localizer&)> lookupField;
};

struct CarFormInput {
  bool scanMode = false;
  const model::Car* car = nullptr;
  const ScanContext* scan = nullptr;
  std::string_view tab;
  bool referenceData = false;
  bool costsCompletion = false;
  bool aiReady = false;  // AI on and a provider key present
};

void CarFormModal(web::Html& h, const i18n::Localizer& loc, const CarFormInput& in, const CarFormSlots& slots = {});

struct CarFormDeps {
  std::shared_ptr<db::Pool> reader;
  CarFormSlots slots;
};
// "ui.car.new" (read), "ui.car.edit" and "ui.car.edit.costs" (editor role).
void RegisterCarFormDialogs(live::UICatalogue& catalogue, CarFormDeps deps);

}  // namespace movantra::features::vehicles
