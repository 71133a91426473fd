#pragma once
// The primary and public-garage switches of a car, and two small lookups
// the sections share.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/analysis.hpp"

namespace movantra::views {

// "@delete('/api/cars/ID/primary')" for the primary car, else "@post(...)".
std::string primaryToggleAction(const model::Car& car);
// The message key of the switch's title; the caller localizes it.
std::string primaryToggleTitleKey(const model::Car& car);
std::string publicToggleAction(const model::Car& car);
std::string publicToggleTitleKey(const model::Car& car);

// A copy of the first analysis whose car has exactly this id, and true; an
// empty analysis and false when none has.
std::pair<model::CarAnalysis, bool> findAnalysis(const std::vector<model::CarAnalysis>& analyses,
                                                 std::string_view carID);
// The year of the first registration, 0 without one.
int firstRegistrationYear(const model::Car& car);

}  // namespace movantra::views
