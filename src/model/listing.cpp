#include "model/listing.hpp"

#include <cmath>

#include "model/gojson.hpp"
#include "model/jsondecode.hpp"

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
  auto j = jsondec::parse(text);
  if (!j || !j->is_object()) return d;
  // Each member on its own: one that does not decode keeps its default.
  jsondec::boolean(*j, "photos", d.Photos);
  jsondec::boolean(*j, "plate_reminder", d.PlateReminder);
  jsondec::boolean(*j, "specs", d.Specs);
  jsondec::boolean(*j, "mfk", d.MFK);
  jsondec::boolean(*j, "location", d.Location);
  jsondec::str(*j, "service_history", d.ServiceHistory);
  jsondec::boolean(*j, "spec_sheet", d.SpecSheet);
  jsondec::boolean(*j, "provenance", d.Provenance);
  jsondec::boolean(*j, "value_curve", d.ValueCurve);
  jsondec::boolean(*j, "badges", d.Badges);
  jsondec::boolean(*j, "swiss_markers", d.SwissMarkers);
  jsondec::boolean(*j, "condition_tags", d.ConditionTags);
  jsondec::str(*j, "location_text", d.LocationText);
  std::vector<std::string> tags;
  if (jsondec::strList(*j, "tags", tags)) d.Tags = std::move(tags);
  jsondec::str(*j, "contact_value", d.ContactValue);
  return d;
}

VeteranMileage VeteranMileageOf(std::optional<Time> since, int64_t kmAt, int64_t current, Time now) {
  VeteranMileage v;
  if (!since || kmAt < 1 || current < 1 || current < kmAt) return v;
  double years = hoursBetween(*since, now) / 24 / 365.25;
  if (years < 1) years = 1;
  v.Applies = true;
  v.Years = years;
  v.Km = current - kmAt;
  v.KmPerYear = static_cast<double>(v.Km) / years;
  v.Over = v.KmPerYear > 3000;
  v.Near = !v.Over && v.KmPerYear >= 2700;
  int64_t remaining = static_cast<int64_t>(std::trunc(3000 * years)) - v.Km;
  v.RemainingKm = remaining > 0 ? remaining : 0;
  return v;
}

}  // namespace movantra::model
