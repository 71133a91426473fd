#pragma once
// The request of the recurring charge commands and its validation; the
// commands are methods of Commands (commands.hpp).
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace movantra::features::journal {

// The five charge categories and the four periods, in the dialog's order.
std::span<const std::string_view> ChargeCategories();
std::span<const std::string_view> ChargePeriods();

struct ChargeRequest {
  std::string Category;
  double Amount = 0;  // a missing key or null leaves 0
  std::string Period;
  std::string StartDate;  // YYYY-MM-DD or empty
  std::string EndDate;
  std::string TabID;
};
Result<ChargeRequest> parseChargeRequest(std::string_view body);
// The message for the dialog, none when the request passes; an empty period
// becomes "year".
std::optional<std::string> validateCharge(ChargeRequest& r);

}  // namespace movantra::features::journal
