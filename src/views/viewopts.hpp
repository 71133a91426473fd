#pragma once
// The view options shared by the main sections: the sort fields of the
// comparison and the vehicle list, and the seven cost-segment toggles that
// decide which costs count in bars, comparisons and per-kilometre figures.
// A full page reads them from its query, the live stream from the page's
// signals.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "i18n/i18n.hpp"

namespace movantra::http {
class Request;
}

namespace movantra::views {

// One cost-segment toggle: its query parameter and signal name, the cost
// segment it switches and whether it is on when nothing says otherwise.
struct SegmentToggle {
  std::string_view Key;
  std::string_view Segment;
  bool Default = false;
};

// The toggles in the order of the page signals, the section links and the
// comparison's filter chips.
inline constexpr std::array<SegmentToggle, 7> segmentToggles{{
    {"seg_depreciation", "depreciation", true},
    {"seg_upkeep", "upkeep", true},
    {"seg_invest", "invest", true},
    {"seg_fixed", "fixed", true},
    {"seg_energy", "energy", true},
    {"seg_capital", "capital", false},
    {"seg_appreciation", "appreciation", false},
}};

using ToggleMap = std::map<std::string, bool, std::less<>>;

// Every toggle with its default.
ToggleMap defaultToggles();

struct ViewOpts {
  std::string SortField = "all_in";
  bool SortDesc = false;
  // A key missing from the map counts with its table default.
  ToggleMap Toggles = defaultToggles();
  std::string ListSortField = "buy_date";
  bool ListSortDesc = true;
};

// The view options of a page request's query string. Malformed values fall
// back to the defaults.
ViewOpts parseViewOpts(const http::Request& req);
// The toggles from a request's page signals; a signal that is not a JSON
// boolean, or signals that cannot be read at all, leave the defaults.
ToggleMap parseToggleSignals(const http::Request& req);

// Whether the toggle is on: its entry in the map, else its table default;
// a key outside the table is off.
bool On(const ViewOpts& v, std::string_view key);

// The initial page signals of a section page as compact JSON.
std::string sectionSignals(std::string_view tabID, std::string_view view, std::string_view chart,
                           std::string_view detailTab, int64_t year, std::string_view carID, const ViewOpts& v);

// The tooltip of a toggle chip: the segment's description and what a click does.
std::string toggleTitle(const i18n::Localizer& loc, const SegmentToggle& row, bool on);

}  // namespace movantra::views
