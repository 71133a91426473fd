/*
 * Derives small values for a car's views: the request and title key of its two switches, an
 * analysis looked up by id, and a registration year. Both switches build their request through one
 * helper and differ in the flag and path ending.
 */
#include "views/actions.hpp"

#include "web/escape.hpp"

namespace movantra::views {

namespace {

// A set flag is removed with DELETE, an unset one created with POST: id "42" with IsPublic false
// gives @post('/api/cars/42/public').
std::string action(bool on, const std::string& id, std::string_view what) {
  std::string s = on ? "@delete('/api/cars/" : "@post('/api/cars/";
  s += web::jsStringBody(id);  // the id lands in a script string
  s += '/';
  s += what;
  s += "')";
  return s;
}

}  // namespace

std::string primaryToggleAction(const model::Car& car) { return action(car.IsPrimary, car.ID, "primary"); }

// The title names what a click will do, so it is the opposite of the present state.
std::string primaryToggleTitleKey(const model::Car& car) {
  return car.IsPrimary ? "fahrzeuge.unset_primary" : "fahrzeuge.set_primary";
}

std::string publicToggleAction(const model::Car& car) { return action(car.IsPublic, car.ID, "public"); }

std::string publicToggleTitleKey(const model::Car& car) {
  return car.IsPublic ? "cardetail.showcase.make_private" : "cardetail.showcase.make_public";
}

std::pair<model::CarAnalysis, bool> findAnalysis(const std::vector<model::CarAnalysis>& analyses,
                                                 std::string_view carID) {
  for (const auto& a : analyses)
    if (a.Car.ID == carID) return {a, true};
  return {model::CarAnalysis{}, false};
}

int firstRegistrationYear(const model::Car& car) {
  return car.FirstRegistration ? model::yearOf(*car.FirstRegistration) : 0;
}

}  // namespace movantra::views
