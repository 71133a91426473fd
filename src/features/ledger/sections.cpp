// The registered sections' table and the years of the section queries.
#include <algorithm>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

#include "features/ledger/sections.hpp"

namespace movantra::features::ledger {

int localYear() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

void SectionTable::add(Section s) {
  if (s.view.empty()) throw std::logic_error("a section without a view id");
  if (!s.render) throw std::logic_error(fmt::format("section {} has no renderer", s.view));
  // All checks run before the insert, so a refused section leaves the table as it was.
  for (const auto& have : sections_) {
    if (have.view == s.view) throw std::logic_error(fmt::format("section {} registered twice", s.view));
    if (have.position == s.position)
      throw std::logic_error(fmt::format("sections {} and {} share the position {}", have.view, s.view, s.position));
    if (have.fallback && s.fallback)
      throw std::logic_error(fmt::format("sections {} and {} are both the fallback", have.view, s.view));
  }
  // Keeps the table sorted by position, which the search itself relies on; positions are unique by
  // now, so the call order does not matter.
  auto at = std::upper_bound(sections_.begin(), sections_.end(), s.position,
                             [](int pos, const Section& x) { return pos < x.position; });
  sections_.insert(at, std::move(s));
}

void SectionTable::setNoVehicles(SectionComponent c) {
  if (noVehicles_) throw std::logic_error("the section without vehicles registered twice");
  noVehicles_ = std::move(c);
}

// An exact match may stand after the fallback, so the fallback is only remembered until the whole
// table has been searched.
const Section* SectionTable::of(std::string_view view) const {
  const Section* fallback = nullptr;
  for (const auto& s : sections_) {
    if (s.view == view) return &s;
    if (s.fallback) fallback = &s;
  }
  return fallback;
}

std::string_view SectionTable::homeView() const {
  for (const auto& s : sections_)
    if (s.fallback) return s.view;
  return {};
}

void SectionTable::setPapers(PapersBody body) {
  if (papers_) throw std::logic_error("the papers page registered twice");
  papers_ = std::move(body);
}

bool SectionTable::isCarTab(std::string_view id) const {
  return std::find(carTabs_.begin(), carTabs_.end(), id) != carTabs_.end();
}

live::StreamViews SectionTable::streamViews() const {
  live::StreamViews v;
  v.homeView = std::string(homeView());
  // Copies the values a stream needs, so the result holds no pointers into the table.
  for (const auto& s : sections_) v.views.emplace(s.view, live::StreamViews::View{s.defaultChart, s.allYears});
  v.carTabIDs = carTabs_;
  return v;
}

// "2024" and "+2024" give 2024; "-2024" is read as a negative number and fails the range, and
// "20x4" or a lone sign gives the current year too.
int parseYear(std::string_view raw, int currentYear) {
  // At most six characters keep v at 999999 or below, so the sum cannot overflow an int.
  if (raw.empty() || raw.size() > 6) return currentYear;
  int v = 0;
  std::size_t i = 0;
  // True for either sign, as both are skipped; the minus alone is tested again after the loop.
  bool neg = raw[0] == '-' || raw[0] == '+';
  if (neg) i = 1;
  if (i == raw.size()) return currentYear;
  for (; i < raw.size(); ++i) {
    if (raw[i] < '0' || raw[i] > '9') return currentYear;
    v = v * 10 + (raw[i] - '0');
  }
  if (raw[0] == '-') v = -v;
  return v >= 1900 && v <= 2200 ? v : currentYear;
}

std::string sectionKey(std::string_view profileID, const SectionData& d) {
  std::string key;
  for (std::string_view part :
       {profileID, std::string_view(d.loc.locale()), std::string_view(d.view), std::string_view(d.carID),
        std::string_view(d.chart), std::string_view(d.detailTab), std::string_view(d.opts.SortField),
        std::string_view(d.opts.ListSortField), std::string_view(d.ai.Provider.ID)}) {
    // The separator keeps neighbours apart: without it "ab" with "c" and "a" with "bc" would give
    // one key, and two tabs would share a render that fits only one of them.
    key += part;
    key += '\x1f';
  }
  key += fmt::format("{}|{}|{}|{}|{}|", d.year, d.opts.SortDesc, d.opts.ListSortDesc, d.ai.Enabled, d.ai.KeyPresent);
  for (const auto& [k, on] : d.opts.Toggles) {
    key += k;
    key += on ? '1' : '0';
  }
  // The mark sets the slots' part apart from the toggles; a full page has no slots and adds
  // nothing.
  if (d.slots) {
    key += '\x1e';
    d.slots->appendKey(key);
  }
  return key;
}

}  // namespace movantra::features::ledger
