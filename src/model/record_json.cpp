// JSON form of the vehicle and entry records, with the members in record
// order; absent optional values are null unless the member is omitted.
#include "model/car.hpp"
#include "model/gojson.hpp"

namespace movantra::model {

namespace {

// An empty string that is present goes out as "", so a reader can tell it from an absent value,
// which is null. The key is written before the test because both outcomes need it.
void optStr(GoJsonWriter& w, const char* k, const std::optional<std::string>& v) {
  w.key(k);
  v ? w.string(*v) : w.null();
}
// A value of 0 that is set is written as a number; the test is on presence, not on the amount.
void optNum(GoJsonWriter& w, const char* k, const std::optional<double>& v) {
  w.key(k);
  v ? w.number(*v) : w.null();
}
// Kept apart from optNum so that an int64_t goes to integer() and is not turned into a double,
// which is exact only up to 2^53.
void optInt(GoJsonWriter& w, const char* k, const std::optional<int64_t>& v) {
  w.key(k);
  v ? w.integer(*v) : w.null();
}
// For times that must be present. There is no null form, so a default Time{} is formatted as a
// date like any other.
void time(GoJsonWriter& w, const char* k, Time t) { w.key(k).string(formatRFC3339(t)); }
// Used for dates that may be missing but whose member must still appear. The dereference happens
// only in the branch where the optional is set.
void optTime(GoJsonWriter& w, const char* k, const std::optional<Time>& v) {
  w.key(k);
  v ? w.string(formatRFC3339(*v)) : w.null();
}

}  // namespace

// The order of the calls is the order of the members in the output, so moving a line changes the
// text. Plain fields are written even when they are zero or empty, and the opt helpers keep the
// key of an absent value. The few members under an if disappear instead, so a reader must accept
// their absence.
std::string EncodeCarJSON(const Car& c) {
  GoJsonWriter w;
  w.beginObject();
  w.key("id").string(c.ID);
  w.key("make").string(c.Make);
  w.key("model").string(c.Model);
  w.key("model_year").integer(c.ModelYear);
  w.key("category").string(c.Category);
  w.key("name").string(c.Name);
  w.key("drivetrain").string(c.Drivetrain);
  w.key("fuel_consumption_l100km").number(c.FuelConsumptionL100km);
  w.key("fuel_price_per_l").number(c.FuelPricePerL);
  w.key("consumption_kwh100km").number(c.ConsumptionKwh100km);
  w.key("price_per_kwh").number(c.PricePerKwh);
  w.key("electric_share").number(c.ElectricShare);
  w.key("electric_range_km").number(c.ElectricRangeKm);
  w.key("currency").string(c.Currency);
  optInt(w, "current_km", c.CurrentKm);
  optNum(w, "estimated_sell_price", c.EstimatedSellPrice);
  optStr(w, "vin", c.VIN);
  optNum(w, "new_price", c.NewPrice);
  w.key("depreciation_method").string(c.DepreciationMethod);
  w.key("is_collector_vehicle").boolean(c.IsCollectorVehicle);
  optStr(w, "mfk_canton", c.MFKCanton);
  optTime(w, "mfk_last_date", c.MFKLastDate);
  optTime(w, "mfk_next_due", c.MFKNextDue);
  optTime(w, "mfk_convocation_date", c.MFKConvocationDate);
  w.key("is_historical").boolean(c.IsHistorical);
  // An absent date drops the member here, whereas the other optional dates of the car give null.
  // The test also guards the dereference.
  if (c.VeteranSince) time(w, "veteran_since", *c.VeteranSince);
  // Exactly 0 stands for nothing to report and drops the member.
  if (c.VeteranKm != 0) w.key("veteran_km").integer(c.VeteranKm);
  optTime(w, "abgas_last_date", c.AbgasLastDate);
  optTime(w, "abgas_next_due", c.AbgasNextDue);
  w.key("abgas_exempt").boolean(c.AbgasExempt);
  w.key("driving_style").number(c.DrivingStyle);
  optTime(w, "photo_updated_at", c.PhotoUpdatedAt);
  // Absence means false, so the only value ever written is true. is_historical and the other plain
  // flags above are written in both states.
  if (c.HasAusweis) w.key("has_ausweis").boolean(true);
  w.key("owner_profile_id").string(c.OwnerProfileID);
  w.key("vehicle_group").string(c.VehicleGroup);
  w.key("gross_weight_kg").integer(c.GrossWeightKg);
  w.key("emission_class").integer(c.EmissionClass);
  w.key("efficiency_class").string(c.EfficiencyClass);
  w.key("co2_gkm").integer(c.CO2Gkm);
  w.key("displacement_ccm").integer(c.DisplacementCcm);
  w.key("power_kw").number(c.PowerKw);
  w.key("kerb_weight_kg").integer(c.KerbWeightKg);
  w.key("seats").integer(c.Seats);
  optStr(w, "color", c.Color);
  optStr(w, "stammnummer", c.Stammnummer);
  optStr(w, "type_approval", c.TypeApproval);
  w.key("payload_kg").integer(c.PayloadKg);
  w.key("trailer_load_kg").integer(c.TrailerLoadKg);
  w.key("is_public").boolean(c.IsPublic);
  optStr(w, "showcase_review", c.ShowcaseReview);
  optTime(w, "disposed_at", c.DisposedAt);
  w.key("disposed_reason").string(c.DisposedReason);
  w.key("lineage_id").string(c.LineageID);
  w.key("is_primary").boolean(c.IsPrimary);
  optTime(w, "first_registration", c.FirstRegistration);
  optStr(w, "license_plate", c.LicensePlate);
  // The group id and its vignette flag are tested separately, so either can appear without the
  // other.
  if (!c.PlateGroupID.empty()) w.key("plate_group_id").string(c.PlateGroupID);
  if (c.PlateGroupEVignette) w.key("plate_group_evignette").boolean(true);
  optStr(w, "nickname", c.Nickname);
  time(w, "created_at", c.CreatedAt);
  time(w, "updated_at", c.UpdatedAt);
  w.endObject();
  return w.take();
}

// Unlike the car, an entry writes none of its own members as null: whatever is absent, empty or
// false is left out. Only id, car_id, date, description, category, amount, km and created_at are
// unconditional, and they appear even when zero or empty.
std::string EncodeEntryJSON(const Entry& e) {
  GoJsonWriter w;
  w.beginObject();
  w.key("id").string(e.ID);
  w.key("car_id").string(e.CarID);
  time(w, "date", e.Date);
  w.key("description").string(e.Description);
  w.key("category").string(e.Category);
  w.key("amount").number(e.Amount);
  w.key("km").integer(e.Km);
  // The encoder's result is already JSON and goes in through raw; string() would make it a quoted
  // string. An empty list gives no member rather than an empty array.
  if (!e.Positions.empty()) w.key("positions").raw(EncodePositions(e.Positions));
  if (!e.ServiceItems.empty()) w.key("service_items").raw(EncodeServiceItems(e.ServiceItems));
  // Presence decides, not the amount: a quantity of 0 that is set is written. The same holds for
  // distance below, while unit is dropped when it is empty.
  if (e.Quantity) w.key("quantity").number(*e.Quantity);
  if (!e.Unit.empty()) w.key("unit").string(e.Unit);
  if (e.Distance) w.key("distance").integer(*e.Distance);
  if (e.SourceID) w.key("source_id").string(*e.SourceID);
  time(w, "created_at", e.CreatedAt);
  if (e.HasInvoice) w.key("has_invoice").boolean(true);
  if (!e.Vendor.empty()) w.key("vendor").string(e.Vendor);
  if (e.PriorOwner) w.key("prior_owner").boolean(true);
  if (e.NoCost) w.key("no_cost").boolean(true);
  if (!e.Provenance.empty()) w.key("provenance").string(e.Provenance);
  if (!e.ServiceRecordID.empty()) w.key("service_record_id").string(e.ServiceRecordID);
  if (e.Booklet) w.key("booklet").raw(EncodeBookletFacet(*e.Booklet));
  w.endObject();
  return w.take();
}

}  // namespace movantra::model
