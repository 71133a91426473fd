/*
 * Turns a listing's disclosure choices into stored JSON and back, and rates a veteran vehicle's
 * yearly distance. The writer and the parser share their member names as literals, so a renamed or
 * added member has to change in both.
 */
#include "model/listing.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/jsonfield.hpp"
#include "model/gojson.hpp"

namespace movantra::model {

bool IsLiveListingStatus(std::string_view s) { return s == "draft" || s == "active" || s == "reserved"; }

std::string MarshalDisclosure(const ListingDisclosure& d) {
  GoJsonWriter w;
  w.beginObject();
  w.key("photos").boolean(d.Photos);
  w.key("plate_reminder").boolean(d.PlateReminder);
  w.key("specs").boolean(d.Specs);
  w.key("mfk").boolean(d.MFK);
  w.key("location").boolean(d.Location);
  w.key("service_history").string(d.ServiceHistory);
  w.key("spec_sheet").boolean(d.SpecSheet);
  w.key("provenance").boolean(d.Provenance);
  w.key("value_curve").boolean(d.ValueCurve);
  w.key("badges").boolean(d.Badges);
  w.key("swiss_markers").boolean(d.SwissMarkers);
  w.key("condition_tags").boolean(d.ConditionTags);
  // Empty texts and an empty tag list are left out; the parser then leaves those fields at their
  // empty defaults, so nothing is lost.
  if (!d.LocationText.empty()) w.key("location_text").string(d.LocationText);
  if (!d.Tags.empty()) {
    w.key("tags").beginArray();
    for (const auto& t : d.Tags) w.string(t);
    w.endArray();
  }
  if (!d.ContactValue.empty()) w.key("contact_value").string(d.ContactValue);
  w.endObject();
  return w.take();
}

std::string CarListing::MarshalDisclosure() const { return model::MarshalDisclosure(Disclosure); }

ListingDisclosure ParseDisclosure(std::string_view text) {
  ListingDisclosure d;
  if (text.empty()) return d;
  auto j = nlohmann::json::parse(text, nullptr, false);
  // Text that is not JSON arrives here as a discarded value, which is no object either, so it
  // gives the defaults just as an array or null does.
  if (!j.is_object()) return d;
  // Each member on its own: one that does not decode keeps its default.
  (void)readField(j, "photos", d.Photos);
  (void)readField(j, "plate_reminder", d.PlateReminder);
  (void)readField(j, "specs", d.Specs);
  (void)readField(j, "mfk", d.MFK);
  (void)readField(j, "location", d.Location);
  (void)readField(j, "service_history", d.ServiceHistory);
  (void)readField(j, "spec_sheet", d.SpecSheet);
  (void)readField(j, "provenance", d.Provenance);
  (void)readField(j, "value_curve", d.ValueCurve);
  (void)readField(j, "badges", d.Badges);
  (void)readField(j, "swiss_markers", d.SwissMarkers);
  (void)readField(j, "condition_tags", d.ConditionTags);
  (void)readField(j, "location_text", d.LocationText);
  (void)readField(j, "tags", d.Tags);
  (void)readField(j, "contact_value", d.ContactValue);
  return d;
}

VeteranMileage VeteranMileageOf(std::optional<Time> since, int64_t kmAt, int64_t current, Time now) {
  VeteranMileage v;
  // A distance below 1 counts as not known, and a reading below the one at registration gives no
  // result; Applies then stays false.
  if (!since || kmAt < 1 || current < 1 || current < kmAt) return v;
  double years = hoursBetween(*since, now) / 24 / 365.25;
  // Keeps a short span from being scaled up: 500 km after a tenth of a year count as 500 a year,
  // not 5000.
  if (years < 1) years = 1;
  v.Applies = true;
  v.Years = years;
  v.Km = current - kmAt;
  v.KmPerYear = static_cast<double>(v.Km) / years;
  v.Over = v.KmPerYear > 3000;
  v.Near = !v.Over && v.KmPerYear >= 2700;
  // The allowance grows with the years: 2.5 years allow 7500 km, so 7000 driven leave 500, and at
  // 2800 a year Near is set.
  int64_t remaining = static_cast<int64_t>(std::trunc(3000 * years)) - v.Km;
  v.RemainingKm = remaining > 0 ? remaining : 0;
  return v;
}

}  // namespace movantra::model
