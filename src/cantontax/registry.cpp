#include "cantontax/registry.hpp"

#include <utility>

namespace movantra::cantontax {

void registerRule(Registry& reg, const std::string& canton, const std::string& group, Rule rule) {
  reg[canton][group].push_back(std::move(rule));
}

const Registry& registry() {
  // The order is fixed: within a group's list the first covering rule wins.
  static const Registry reg = [] {
    Registry r;
    registerCO2Cars(r);
    registerDisplacementCars(r);
    registerPowerCars(r);
    registerWeightCars(r);
    registerZurichCar(r);
    registerMotorcycles(r);
    registerMotorhomes(r);
    registerTrailers(r);
    registerTrucks(r);
    return r;
  }();
  return reg;
}

Result startResult(cantontax::Confidence confidence) {
  Result r;
  r.Confidence = confidence;
  r.Components.emplace();
  return r;
}

}  // namespace movantra::cantontax
