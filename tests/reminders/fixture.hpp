/*
 * Supplies plain starting values that the tests then overwrite field by field. A vehicle comes as
 * a ready analysis without running one, so a test that needs an odometer reading, entries or
 * intervals sets them itself.
 */
#pragma once
// Small builders for the reminder tests: days, requests in a language,
// vehicles and entries.
#include <chrono>
#include <string>
#include <vector>

#include "http/http.hpp"
#include "i18n/i18n.hpp"
#include "model/analysis.hpp"
#include "model/civil.hpp"

namespace movantra::reminders::testing {

using model::Time;

inline Time day(int y, int m, int d) { return model::dateOf(y, m, d); }
inline Time plusDays(Time t, int64_t days) { return model::addDays(t, days); }

inline http::Request requestIn(std::string_view locale) {
  http::Request req;
  i18n::WithLocalizer(req, i18n::NewLocalizer(locale));
  return req;
}

// A driving style of 0.5 leaves service intervals unscaled, so expected distances can be read
// straight from the interval.
inline model::CarAnalysis vehicle(std::string id, int64_t modelYear = 2020) {
  model::CarAnalysis a;
  a.Car.ID = std::move(id);
  a.Car.Make = "Make";
  // Copied from the stored ID, since the parameter has been moved from. ID "a" is thus shown as
  // "Make a (2020)".
  a.Car.Model = a.Car.ID;
  a.Car.ModelYear = modelYear;
  a.Car.Drivetrain = "benzin";
  a.Car.VehicleGroup = "car";
  a.Car.DrivingStyle = 0.5;
  return a;
}

inline model::Entry entry(Time date, int64_t km, std::string category, std::string description,
                          std::vector<model::ServiceItemTag> tags = {}) {
  model::Entry e;
  e.Date = date;
  e.Km = km;
  e.Category = std::move(category);
  e.Description = std::move(description);
  e.ServiceItems = std::move(tags);
  return e;
}

}  // namespace movantra::reminders::testing
