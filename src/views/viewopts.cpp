/*
 * Carries the view settings between page and server: query parameters or client signals are read
 * into toggles and sort settings, and sectionSignals writes the settings out as JSON. The
 * segmentToggles table drives the loops, so a new row is defaulted, parsed and emitted without
 * further code here.
 */
#include "views/viewopts.hpp"

#include "http/http.hpp"
#include "web/escape.hpp"
#include "web/signals.hpp"

namespace movantra::views {

ToggleMap defaultToggles() {
  ToggleMap m;
  for (const auto& row : segmentToggles) m.emplace(row.Key, row.Default);
  return m;
}

ViewOpts parseViewOpts(const http::Request& req) {
  auto q = [&](std::string_view name) { return web::queryParam(req.rawQuery, name); };
  ViewOpts v;
  // An absent or empty parameter leaves the field as ViewOpts initializes it.
  if (auto s = q("sort_field"); !s.empty()) v.SortField = std::move(s);
  if (auto s = q("list_sort_field"); !s.empty()) v.ListSortField = std::move(s);
  for (const auto& row : segmentToggles) {
    auto s = q(row.Key);
    // Just the exact words count: "1" or an absent parameter gives the row's default.
    v.Toggles[std::string(row.Key)] = s == "true" ? true : s == "false" ? false : row.Default;
  }
  // The two directions default differently: without parameters the comparison sorts ascending and
  // the list descending.
  v.SortDesc = q("sort_desc") == "true";
  v.ListSortDesc = q("list_sort_desc") != "false";
  return v;
}

ToggleMap parseToggleSignals(const http::Request& req) {
  ToggleMap m = defaultToggles();
  auto sig = web::ReadSignals(req);
  if (!sig) return m;
  for (const auto& row : segmentToggles) {
    bool b = row.Default;
    // The map is written only after a successful read, so otherwise the entry from defaultToggles
    // stands.
    if (sig->read({{row.Key, &b}})) m[std::string(row.Key)] = b;
  }
  return m;
}

// The map wins, then the table's default, so a partly filled map still works; a key unknown to
// both is off.
bool On(const ViewOpts& v, std::string_view key) {
  if (auto it = v.Toggles.find(key); it != v.Toggles.end()) return it->second;
  for (const auto& row : segmentToggles)
    if (row.Key == key) return row.Default;
  return false;
}

std::string sectionSignals(std::string_view tabID, std::string_view view, std::string_view chart,
                           std::string_view detailTab, int64_t year, std::string_view carID, const ViewOpts& v) {
  auto b = [](bool x) { return x ? "true" : "false"; };
  std::string out = "{\"tabId\":";
  out += web::jsonString(tabID);
  out += ",\"view\":";
  out += web::jsonString(view);
  out += ",\"chart\":";
  out += web::jsonString(chart);
  out += ",\"detailTab\":";
  out += web::jsonString(detailTab);
  out += ",\"year\":";
  out += std::to_string(year);
  out += ",\"carId\":";
  out += web::jsonString(carID);
  out += ",\"sort_field\":";
  out += web::jsonString(v.SortField);
  out += ",\"sort_desc\":";
  out += b(v.SortDesc);
  for (const auto& row : segmentToggles) {
    // The key is written without escaping, so keys in the table must be plain text that needs none
    // in JSON.
    out += ",\"";
    out += row.Key;
    out += "\":";
    out += b(On(v, row.Key));
  }
  out += ",\"list_sort_field\":";
  out += web::jsonString(v.ListSortField);
  out += ",\"list_sort_desc\":";
  out += b(v.ListSortDesc);
  out += '}';
  return out;
}

std::string toggleTitle(const i18n::Localizer& loc, const SegmentToggle& row, bool on) {
  std::string out = loc.T(std::string("toggle.desc.") + std::string(row.Segment));
  out += " \xC2\xB7 ";
  out += loc.T(on ? "toggle.hint.on" : "toggle.hint.off");
  return out;
}

}  // namespace movantra::views
