#pragma once
// Helpers the reminder sources share: the request's localizer and
// formatter, and dates in the reader's format.
#include <string>
#include <string_view>

#include "i18n/format.hpp"
#include "i18n/i18n.hpp"
#include "model/civil.hpp"

namespace movantra::reminders::detail {

// The date in the locale's format (03.03.2024, or 2024-03-03 in English).
std::string formatDay(const http::Request& ctx, model::Time t);
// The month in the locale's format (06.2026, or 2026-06 in English).
std::string formatMonth(const http::Request& ctx, model::Time t);

}  // namespace movantra::reminders::detail
