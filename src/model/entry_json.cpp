// The JSON columns of table entries: positions_json, service_items_json and
// booklet_json.
#include <nlohmann/json.hpp>

#include "core/jsonfield.hpp"
#include "model/car.hpp"
#include "model/gojson.hpp"

namespace movantra::model {

using nlohmann::json;

namespace {

void writePosition(GoJsonWriter& w, const EntryPosition& p) {
  w.beginObject();
  w.key("description").string(p.Description);
  w.key("amount").number(p.Amount);
  if (!p.Kind.empty()) w.key("kind").string(p.Kind);
  if (!p.CatalogItems.empty()) {
    w.key("catalog_items").beginArray();
    for (const auto& c : p.CatalogItems) w.string(c);
    w.endArray();
  }
  if (!p.Reason.empty()) w.key("reason").string(p.Reason);
  w.endObject();
}

bool readPosition(const json& j, EntryPosition& p) {
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  return readField(j, "description", p.Description) && readField(j, "amount", p.Amount) &&
         readField(j, "kind", p.Kind) && readField(j, "catalog_items", p.CatalogItems) &&
         readField(j, "reason", p.Reason);
}

void writeTag(GoJsonWriter& w, const ServiceItemTag& t) {
  w.beginObject();
  w.key("item").string(t.Item);
  if (!t.Reason.empty()) w.key("reason").string(t.Reason);
  if (!t.Set.empty()) w.key("set").string(t.Set);
  if (!t.Mounted.empty()) w.key("mounted").string(t.Mounted);
  if (!t.DOT.empty()) w.key("dot").string(t.DOT);
  if (t.TreadMm != 0) w.key("tread_mm").number(t.TreadMm);
  if (!t.Notes.empty()) w.key("notes").string(t.Notes);
  w.endObject();
}

bool readTag(const json& j, ServiceItemTag& t) {
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  return readField(j, "item", t.Item) && readField(j, "reason", t.Reason) && readField(j, "set", t.Set) &&
         readField(j, "mounted", t.Mounted) && readField(j, "dot", t.DOT) && readField(j, "tread_mm", t.TreadMm) &&
         readField(j, "notes", t.Notes);
}

template <class T, class Read>
std::optional<std::vector<T>> readList(std::string_view text, Read read) {
  auto j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  std::vector<T> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return std::nullopt;
  out.reserve(j.size());
  for (const auto& e : j) {
    T v;
    if (!read(e, v)) return std::nullopt;
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

std::string EncodePositions(const std::vector<EntryPosition>& positions) {
  GoJsonWriter w;
  w.beginArray();
  for (const auto& p : positions) writePosition(w, p);
  w.endArray();
  return w.take();
}

std::optional<std::vector<EntryPosition>> DecodePositions(std::string_view text) {
  return readList<EntryPosition>(text, readPosition);
}

std::string EncodeServiceItems(const std::vector<ServiceItemTag>& tags) {
  GoJsonWriter w;
  w.beginArray();
  for (const auto& t : tags) writeTag(w, t);
  w.endArray();
  return w.take();
}

std::optional<std::vector<ServiceItemTag>> DecodeServiceItems(std::string_view text) {
  return readList<ServiceItemTag>(text, readTag);
}

std::string EncodeBookletFacet(const BookletFacet& f) {
  GoJsonWriter w;
  w.beginObject();
  if (!f.ServiceType.empty()) w.key("service_type").string(f.ServiceType);
  if (f.ScheduledKm) w.key("scheduled_km").integer(*f.ScheduledKm);
  if (f.NextServiceKm) w.key("next_service_km").integer(*f.NextServiceKm);
  if (!f.NextServiceDate.empty()) w.key("next_service_date").string(f.NextServiceDate);
  if (!f.OilSpec.empty()) w.key("oil_spec").string(f.OilSpec);
  if (!f.Source.empty()) w.key("source").string(f.Source);
  w.endObject();
  return w.take();
}

std::optional<BookletFacet> DecodeBookletFacet(std::string_view text) {
  auto j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  BookletFacet f;
  if (!readField(j, "service_type", f.ServiceType) || !readField(j, "scheduled_km", f.ScheduledKm) ||
      !readField(j, "next_service_km", f.NextServiceKm) || !readField(j, "next_service_date", f.NextServiceDate) ||
      !readField(j, "oil_spec", f.OilSpec) || !readField(j, "source", f.Source))
    return std::nullopt;
  return f;
}

}  // namespace movantra::model
