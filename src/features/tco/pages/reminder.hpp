#pragma once
// The due item of the reminder engine as the overview reads it: the vehicle,
// its texts, the days left and the status ("overdue", "soon", "ok",
// "awaiting"). The engine hands the overview a list of them, soonest first.
#include <cstdint>
#include <string>

namespace movantra::features::tco::pages {

struct Reminder {
  std::string CarID;
  std::string CarName;
  std::string Icon;
  std::string Label;
  std::string Detail;
  int64_t DueInDays = 0;  // negative when overdue
  std::string Status;
  std::string LinkURL;
};

}  // namespace movantra::features::tco::pages
