// Service intervals: the intervals that apply, their last completion from
// the journal, and the days until each is due again.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include <utf8proc.h>

#include "reminders/common.hpp"
#include "reminders/scan.hpp"

namespace movantra::reminders {

namespace detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Appends one lowered code point for each one decoded. A byte that starts no valid sequence
// becomes the replacement character and advances by one, so a damaged description still yields its
// readable rest and the loop always ends.
void appendLowered(std::u32string& out, const utf8proc_uint8_t* s, utf8proc_ssize_t n) {
  utf8proc_ssize_t pos = 0;
  while (pos < n) {
    // ASCII lowers on its own.
    if (s[pos] < 0x80) {
      const char c = static_cast<char>(s[pos++]);
      out.push_back(static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(s + pos, n - pos, &cp);
    if (len <= 0) {
      out.push_back(kReplacement);
      ++pos;
      continue;
    }
    out.push_back(static_cast<char32_t>(utf8proc_tolower(cp)));
    pos += len;
  }
}

// Letters, marks and digits continue a word. Spaces, hyphens and other punctuation end it, so
// "motor-öl" has a word starting at "öl".
bool isWordChar(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// The keyword table, written once before the first request reads it.
const std::map<std::string, std::vector<std::u32string>, std::less<>>& keywordTable() {
  // A static local is initialised once even when threads race for it. The keywords pass through
  // lowerText like the descriptions, so both sides are compared in the same composed lower-case
  // form.
  static const auto table = [] {
    std::map<std::string, std::vector<std::u32string>, std::less<>> t;
    const std::pair<const char*, std::vector<const char*>> rows[] = {
        {"oil", {"öl", "ölwechsel", "motoröl", "oil"}},
        {"brake_fluid", {"bremsflüssig", "bremsflüssigkeit"}},
        {"cabin_filter", {"innenraumfilter", "pollenfilter", "luftfilter"}},
        {"tires", {"reifen", "pneu", "räder", "winterreifen", "sommerreifen", "ganzjahresreifen"}},
    };
    for (const auto& [item, words] : rows)
      for (const char* w : words) t[item].push_back(lowerText(w));
    return t;
  }();
  return table;
}

}  // namespace

std::u32string lowerText(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  auto n = static_cast<utf8proc_ssize_t>(utf8.size());
  // Composing matters only for text with combining diacritical marks
  // (U+0300..U+036F, lead bytes 0xCC and 0xCD): "o" + U+0308 becomes "ö".
  bool marks = std::any_of(utf8.begin(), utf8.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == 0xCC || b == 0xCD;
  });
  utf8proc_uint8_t* composed = nullptr;
  // A result of -1 means no composing was needed or tried; a real failure is negative too, and
  // both fall back to the original bytes.
  utf8proc_ssize_t m = !marks ? -1 : utf8proc_map(bytes, n, &composed, static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
  if (m >= 0 && composed) appendLowered(out, composed, m);
  else appendLowered(out, bytes, n);
  // utf8proc allocates its result with malloc, so it is released with free; on the plain path the
  // pointer is null, which free accepts.
  std::free(composed);
  return out;
}

// Both arguments must already be lowered. The search goes on after a rejected hit: in "getriebeöl,
// öl" the first "öl" continues a word and is passed over, the second starts one and matches.
bool containsKeyword(std::u32string_view text, std::u32string_view keyword) {
  if (keyword.empty()) return false;
  // A word equal to the keyword or beginning with it: the end of a word does
  // not count, or "Getriebeöl" would be an engine-oil change.
  for (size_t p = text.find(keyword); p != std::u32string_view::npos; p = text.find(keyword, p + 1))
    if (p == 0 || !isWordChar(text[p - 1])) return true;
  return false;
}

const std::vector<std::u32string>& serviceKeywords(std::string_view item) {
  // Static, so that the reference returned for an unknown item stays valid.
  static const std::vector<std::u32string> none;
  const auto& t = keywordTable();
  auto it = t.find(item);
  return it == t.end() ? none : it->second;
}

// Lowers a description on first use and keeps it, as several items and keywords test the same
// entry. The vector gets its full size once, so references handed out earlier remain valid.
const std::u32string& JournalScan::lowered(size_t i) {
  if (lowered_.empty()) lowered_.resize(a_.Entries.size());
  if (!lowered_[i]) lowered_[i] = lowerText(a_.Entries[i].Description);
  return *lowered_[i];
}

// Sorts the entry positions into two lists in one pass. An entry can be in both, and each list
// keeps the order of the entries, on which "last" relies in lastServiceDone.
void JournalScan::index() {
  if (indexed_) return;
  indexed_ = true;
  const auto& entries = a_.Entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].ServiceItems.empty()) tagged_.push_back(i);
    if (entries[i].Role() == model::AccountingRole::Operating) operating_.push_back(i);
  }
}

// Explicit tags take precedence: descriptions are searched only when no entry is tagged with the
// item, even if a later text would match. Within either list the last match wins.
std::optional<JournalScan::Found> JournalScan::lastServiceDone(std::string_view item) {
  index();
  const auto& entries = a_.Entries;
  const model::Entry* last = nullptr;
  for (size_t i : tagged_)
    if (entries[i].HasServiceItem(item)) last = &entries[i];
  if (!last) {
    const auto& words = serviceKeywords(item);
    for (size_t i : operating_) {
      const auto& e = entries[i];
      // For tyres the cost category is enough, whatever the description says.
      bool match = item == "tires" && e.Category == "tires";
      for (size_t w = 0; !match && w < words.size(); ++w) match = containsKeyword(lowered(i), words[w]);
      if (match) last = &e;
    }
  }
  if (!last) return std::nullopt;
  return Found{last->Km, last->Date};
}

const std::vector<model::TyreSet>& JournalScan::tyreSets() {
  // The optional records that the sets were derived, so an empty result is not computed again.
  if (!sets_) sets_ = model::DeriveTyreSets(a_.Entries, a_.KmEnd);
  return *sets_;
}

std::optional<int64_t> JournalScan::activeTyreSetUsedKm() {
  for (const auto& s : tyreSets())
    if (s.Active && s.KmKnown) return s.Km;
  return std::nullopt;
}

LastDone JournalScan::intervalLastDone(const EffInterval& iv) {
  // Stated values apply unless the journal has a later completion, judged by date when one is
  // stated and otherwise by kilometres. With 01.03.2024 stated and a journal entry of 10.05.2024,
  // both distance and date come from the entry; on equal dates the stated values stay. For tyres
  // they stand in any case.
  if (iv.lastKm || iv.lastDate) {
    LastDone r{.km = iv.lastKm.value_or(0), .kmKnown = iv.lastKm.has_value(), .date = iv.lastDate.value_or(Time{}),
               .dateKnown = iv.lastDate.has_value()};
    if (iv.item != "tires")
      if (auto f = lastServiceDone(iv.item)) {
        bool later = iv.lastDate ? f->date > *iv.lastDate : r.km < f->km;
        if (later) r = {.km = f->km, .kmKnown = true, .date = f->date, .dateKnown = true};
      }
    return r;
  }
  if (iv.item == "tires")
    if (auto used = activeTyreSetUsedKm()) {
      // Counts the distance driven on the active set and not the time since its purchase: at 60000
      // km with 8000 km on the set, the interval runs from 52000. The date still comes from the
      // journal and stays unknown without an entry.
      LastDone r{.km = a_.KmEnd - *used, .kmKnown = true};
      if (auto f = lastServiceDone("tires")) {
        r.date = f->date;
        r.dateKnown = true;
      }
      return r;
    }
  if (auto f = lastServiceDone(iv.item)) return {.km = f->km, .kmKnown = true, .date = f->date, .dateKnown = true};
  return {};
}

}  // namespace detail

namespace {

std::string formatServiceDetail(const http::Request& ctx, std::optional<int64_t> kmLeft,
                                std::optional<int64_t> dateDays) {
  std::vector<std::string> parts;
  if (kmLeft) {
    // The sign selects the message, so the number itself is shown without it.
    std::string km = i18n::FormatterFromCtx(ctx).Int(std::llabs(*kmLeft));
    parts.push_back(i18n::Tf(ctx, *kmLeft < 0 ? "reminder.km_overdue" : "reminder.km_in", {{"Km", km}}));
  }
  if (dateDays) {
    int64_t n = std::llabs(*dateDays);
    parts.push_back(i18n::Tf(ctx, *dateDays < 0 ? "reminder.days_overdue" : "reminder.days_in",
                             {{"Days", i18n::FormatterFromCtx(ctx).Int(n)}}, n));
  }
  if (parts.empty()) return i18n::T(ctx, "reminder.estimated");
  std::string out = i18n::T(ctx, "reminder.estimated_prefix") + " " + parts[0];
  for (size_t i = 1; i < parts.size(); ++i) out += " " + i18n::T(ctx, "reminder.or") + " " + parts[i];
  return out;
}

}  // namespace

std::vector<EffInterval> effectiveIntervals(const model::CarAnalysis& a) {
  std::vector<EffInterval> out;
  // Defaults apply only when nothing is stored; a single stored interval replaces the whole
  // default set.
  const auto& stored = a.ServiceIntervals;
  auto rows = stored.empty() ? model::DefaultServiceIntervals(a.Car.Drivetrain, a.Car.VehicleClass())
                             : std::vector<model::ServiceInterval>{};
  for (const auto& si : stored.empty() ? rows : stored)
    out.push_back({.id = si.ID, .item = si.Item, .everyKm = si.EveryKm, .everyMonths = si.EveryMonths,
                   .lastKm = si.LastKm, .lastDate = si.LastDate, .nextDueKm = si.NextDueKm,
                   .nextDueDate = si.NextDueDate});
  return out;
}

LastDone intervalLastDone(const model::CarAnalysis& a, const EffInterval& iv) {
  // Builds a new scan for each call, so code that asks for many intervals should share one
  // JournalScan as journalFigures does.
  return detail::JournalScan(a).intervalLastDone(iv);
}

double drivingStyleFactor(double style) {
  // Written as a negation because each comparison with NaN is false, so NaN is caught together
  // with negative values.
  if (!(style >= 0)) style = 0;  // NaN counts as city
  style = std::min(style, 1.0);
  // Maps 0 to 0.7, 0.5 to 1 and 1 to 1.3, so an interval changes by at most 30 percent.
  return 1 + (style - 0.5) * 0.6;
}

double dailyDistance(const model::CarAnalysis& a) {
  // Zero stands for an unknown pace and also avoids dividing by zero days.
  return a.DaysHeld > 0 ? static_cast<double>(a.KmDriven) / static_cast<double>(a.DaysHeld) : 0;
}

std::optional<ServiceHorizon> serviceHorizonFor(const http::Request& ctx, std::string_view, int64_t scaledKm,
                                                int64_t months, int64_t lastKm, bool lastKmKnown, bool lastDateKnown,
                                                double dailyKm, const EffInterval& iv, Time lastDate, int64_t currentKm,
                                                Time now) {
  std::optional<int64_t> kmLeft;
  // A stated due value wins over the computed one and is not scaled by driving style. Otherwise a
  // service at 40000 km with 15000 km to go, seen at 52000 km, leaves 3000; a negative result is
  // the distance overdue.
  if (iv.nextDueKm) kmLeft = *iv.nextDueKm - currentKm;
  else if (scaledKm > 0 && lastKmKnown) kmLeft = lastKm + scaledKm - currentKm;

  std::optional<int64_t> dateDays;
  if (iv.nextDueDate) dateDays = daysLeft(*iv.nextDueDate, now);
  else if (months > 0 && lastDateKnown)
    dateDays = daysLeft(model::addDateOverflow(lastDate, 0, static_cast<int>(months), 0), now);

  if (!kmLeft && !dateDays) return std::nullopt;
  std::optional<int64_t> days = dateDays;
  if (kmLeft && dailyKm > 0) {
    // Turns distance into days and lets the earlier limit decide: 3000 km at 40 km a day are 75
    // days, which beats a date 120 days away.
    auto kmDays = static_cast<int64_t>(static_cast<double>(*kmLeft) / dailyKm);
    days = days ? std::min(*days, kmDays) : kmDays;
  }
  // The 365 days apply only when a remaining distance is known but no daily distance, so no day
  // can be estimated.
  return ServiceHorizon{.days = days.value_or(365), .detail = formatServiceDetail(ctx, kmLeft, dateDays)};
}

}  // namespace movantra::reminders
