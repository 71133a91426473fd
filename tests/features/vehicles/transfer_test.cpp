// The transfer payload of a car on a real database: what crosses and in
// which form, what stays behind with each choice, the empty history, and
// the owner-only hand-over dialog.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bus/bus.hpp"
#include "features/ledger/fixture.hpp"
#include "features/vehicles/transfer.hpp"
#include "i18n/i18n.hpp"
#include "ui/ui.hpp"

namespace movantra::features::vehicles {
namespace {

using ledger::testing::DB;
using ledger::testing::Recorder;
using Ordered = nlohmann::ordered_json;

// Tells the ledger commands who is calling. The hand-over test sets this header per request, so
// one handler can be tried as owner, editor, viewer and stranger.
std::string transferProfile(const http::Request& req) { return req.headers.get("X-Test-Profile"); }

// C1 of anna, public with a review and every owner mark set, with ben as
// editor and cleo as viewer; its journal, one battery reading, one damage
// and documents of five kinds. C2 has no history at all.
struct TransferFixture {
  TransferFixture() {
    g.car("C1", "anna");
    g.car("C2", "anna");
    g.share("C1", "ben", "editor");
    g.share("C1", "cleo", "viewer");
    // The marks get values that differ from what the payload shows, so a reset can be told from a
    // value that was empty all along. The created_at ends in .250 to check how fractions are
    // written: the payload gives 05.25Z, without the trailing zero.
    g.must("UPDATE cars SET is_public = 1, showcase_review = 'Mein Liebling', is_primary = 1, "
           "estimated_sell_price = 9000, photo_updated_at = '2024-05-01 10:00:00', disposed_reason = 'x', "
           "vin = 'ZLA82000000123456', license_plate = 'ZH 123', current_km = 81000, "
           "created_at = '2024-01-02 03:04:05.250' WHERE id = 'C1'");
    // The rows differ in category, provenance and service items, which together decide where an
    // entry lands. Both stamped rows carry service items and become service records, the workshop
    // invoice and the cleaning entry stay maintenance entries, fuel needs its own choice, and buy
    // and sell cross in no test.
    g.must("INSERT INTO entries (id, car_id, date, description, amount, km, category, vendor, provenance, "
           "service_items_json, created_at) VALUES "
           "('e1buy', 'C1', '2019-03-01', 'Kauf', 18500, 0, 'buy', '', '', NULL, '2019-03-01 10:00:00'), "
           "('e2stamp', 'C1', '2020-04-01', 'Inspektion', 600, 30000, 'werkstatt', 'Garage Rossi', 'stamped', "
           "'[{\"item\":\"oil\"}]', '2020-04-01 10:00:00'), "
           "('e3inv', 'C1', '2020-09-01', 'Bremsen', 400, 35000, 'werkstatt', 'Garage Rossi', 'invoice', NULL, "
           "'2020-09-01 10:00:00'), "
           "('e4tires', 'C1', '2021-04-01', 'Reifenwechsel', 80, 40000, 'tires', '', 'stamped', "
           "'[{\"item\":\"tyre_swap\"}]', '2021-04-01 10:00:00'), "
           "('e5fuel', 'C1', '2021-05-01', 'Tanken', 92.4, 40500, 'fuel', 'Shell', '', NULL, '2021-05-01 10:00:00'), "
           "('e6ins', 'C1', '2021-06-01', 'Waschanlage', 25, 0, 'cleaning', 'Mobiliar', '', NULL, "
           "'2021-06-01 10:00:00'), "
           "('e7sell', 'C1', '2024-06-01', 'Verkauf', 9000, 81000, 'sell', '', '', NULL, '2024-06-01 10:00:00')");
    g.must("INSERT INTO battery_readings (id, car_id, date, km, soh_pct, source, note) VALUES "
           "('b1', 'C1', '2023-01-01', 60000, 91.5, 'workshop', '')");
    g.must("INSERT INTO value_impairments (id, car_id, occurred_on, kind, severity, repaired, entry_id, note) VALUES "
           "('v1', 'C1', '2022-02-02', 'hail', 'minor', 1, NULL, 'Hagel')");
    // The created_at values rise by a day from d1 to d5, the same order the tests expect in the
    // payload. Only d2 has a thumbnail key and only d1 a date, so present and absent optional
    // fields are both covered.
    g.must("INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key, doc_date, entry_id, "
           "created_at) VALUES "
           "('d1', 'anna', 'booklet', 'Serviceheft', 'document/d1.jpg', NULL, '2020-04-01', NULL, '2024-01-01 10:00:00'), "
           "('d2', 'anna', 'photo', 'Front', 'document/d2.jpg', 'document/d2-thumb.jpg', NULL, NULL, '2024-01-02 10:00:00'), "
           "('d3', 'anna', 'warranty', 'Garantie', 'document/d3.pdf', NULL, NULL, NULL, '2024-01-03 10:00:00'), "
           "('d4', 'anna', 'invoice', 'Rechnung Bremsen', 'document/d4.pdf', NULL, NULL, 'e3inv', '2024-01-04 10:00:00'), "
           "('d5', 'anna', 'ausweis', 'Fahrzeugausweis', 'document/d5.pdf', NULL, NULL, NULL, '2024-01-05 10:00:00')");
    // There is no row for d4: its one tie to C1 is the entry e3inv. The ausweis d5 is linked like
    // the others, so its absence from the payload comes from its kind and not from a missing link.
    g.must("INSERT INTO document_cars (document_id, car_id) VALUES ('d1', 'C1'), ('d2', 'C1'), ('d3', 'C1'), "
           "('d5', 'C1')");
  }
  // Goes through Marshal and parses the text again, so the tests see the written JSON and not the
  // C++ struct. A failed build throws with its message, which is why the test for an unknown car
  // calls BuildTransferPayload itself.
  Ordered payload(std::string_view car, TransferOptions opts) {
    auto p = BuildTransferPayload(ledger::NewQueries(*g.writer), car, opts);
    if (!p) throw std::runtime_error(p.error().message);
    // ordered_json keeps the keys as they stand in the text, whereas plain nlohmann::json would
    // sort them by name and make the key-order checks meaningless.
    return Ordered::parse(Marshal(*p));
  }
  DB g;
};

// A null list gives an empty vector, because the payload writes most empty lists as null. The key
// is a parameter since service records spell it "ID" while entries and documents use "id".
std::vector<std::string> ids(const Ordered& list, const char* key = "id") {
  std::vector<std::string> out;
  if (list.is_null()) return out;
  for (const auto& e : list) out.push_back(e[key]);
  return out;
}

TEST(Transfer, PayloadCarriesTheHistoryButNotTheOwnersMarks) {
  TransferFixture f;
  auto j = f.payload("C1", {});
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Compares the sequence and not just the set of keys, so a moved field fails as well as a
  // missing or additional one.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "lineage_id", "car", "service_records",
                                            "service_intervals", "battery_readings", "impairments",
                                            "maintenance_entries", "energy_entries", "documents",
                                            "included_invoices", "included_energy"}));
  EXPECT_EQ(j["schema_version"], 1);
  EXPECT_EQ(j["lineage_id"], "C1");

  const auto& car = j["car"];
  EXPECT_EQ(car["lineage_id"], "C1");
  EXPECT_EQ(car["vin"], "ZLA82000000123456");
  EXPECT_EQ(car["license_plate"], "ZH 123");
  EXPECT_EQ(car["current_km"], 81000);
  EXPECT_EQ(car["is_public"], false);
  EXPECT_TRUE(car["showcase_review"].is_null());
  EXPECT_EQ(car["owner_profile_id"], "");
  EXPECT_EQ(car["is_primary"], false);
  EXPECT_TRUE(car["estimated_sell_price"].is_null());
  EXPECT_TRUE(car["photo_updated_at"].is_null());
  EXPECT_TRUE(car["disposed_at"].is_null());
  EXPECT_EQ(car["disposed_reason"], "");
  EXPECT_FALSE(car.contains("has_ausweis"));
  EXPECT_EQ(car["created_at"], "2024-01-02T03:04:05.25Z");

  // Stamped service entries (also tyres with service items) cross as records only.
  EXPECT_EQ(ids(j["service_records"], "ID"), (std::vector<std::string>{"e2stamp", "e4tires"}));
  // The first record is e2stamp. Its key names are capitalised, unlike those of the car, the
  // entries and the documents, and the exact spelling and order are part of what is checked.
  const auto& rec = j["service_records"][0];
  std::vector<std::string> recKeys;
  for (const auto& [k, v] : rec.items()) recKeys.push_back(k);
  EXPECT_EQ(recKeys, (std::vector<std::string>{"ID", "CarID", "Date", "PerformedKm", "ScheduledKm", "NextServiceKm",
                                               "NextServiceDate", "ServiceType", "CatalogItems", "Vendor", "OilSpec",
                                               "Source", "CreatedAt", "HasScan"}));
  // A stored day becomes midnight UTC: '2020-04-01' turns into 2020-04-01T00:00:00Z.
  EXPECT_EQ(rec["Date"], "2020-04-01T00:00:00Z");
  EXPECT_EQ(rec["PerformedKm"], 30000);
  EXPECT_TRUE(rec["ScheduledKm"].is_null());
  // The stored [{"item":"oil"}] is flattened to the bare item names. The source below reads
  // "transfer", so the entry's own 'stamped' provenance is not what crosses.
  EXPECT_EQ(rec["CatalogItems"], Ordered::array({"oil"}));
  EXPECT_EQ(rec["Source"], "transfer");

  EXPECT_TRUE(j["service_intervals"].is_null());
  EXPECT_EQ(j["battery_readings"][0]["soh_pct"], 91.5);
  // The reading's note is the empty string, and the key is then left out altogether. Unset
  // impairment fields such as OdometerKm are instead written as null, so a reader of the payload
  // has to expect both forms.
  EXPECT_FALSE(j["battery_readings"][0].contains("note"));
  const auto& imp = j["impairments"][0];
  EXPECT_EQ(imp["ID"], "v1");
  EXPECT_EQ(imp["OccurredOn"], "2022-02-02T00:00:00Z");
  EXPECT_TRUE(imp["OdometerKm"].is_null());
  EXPECT_TRUE(imp["EntryID"].is_null());
  EXPECT_EQ(imp["Repaired"], true);

  // The invoice-level workshop visit and the insurance with their amounts;
  // no purchase, sale or fuel.
  EXPECT_EQ(ids(j["maintenance_entries"]), (std::vector<std::string>{"e3inv", "e6ins"}));
  EXPECT_EQ(j["maintenance_entries"][0]["amount"], 400);
  EXPECT_EQ(j["maintenance_entries"][0]["vendor"], "Garage Rossi");
  EXPECT_TRUE(j["energy_entries"].is_null());

  // Without choices the invoice d4 stays behind, and so does the ausweis d5.
  EXPECT_EQ(ids(j["documents"]), (std::vector<std::string>{"d1", "d2", "d3"}));
  EXPECT_EQ(j["documents"][0]["doc_date"], "2020-04-01T00:00:00Z");
  // Optional document fields are dropped when unset, not written as null: d1 has a date but no
  // thumbnail, d2 a thumbnail but no date.
  EXPECT_FALSE(j["documents"][0].contains("thumb_asset_key"));
  EXPECT_EQ(j["documents"][1]["thumb_asset_key"], "document/d2-thumb.jpg");
  EXPECT_FALSE(j["documents"][1].contains("doc_date"));
  EXPECT_EQ(j["included_invoices"], false);
  EXPECT_EQ(j["included_energy"], false);
}

TEST(Transfer, ChoicesAddInvoicesAndTheEnergyLogWithoutAmounts) {
  TransferFixture f;
  auto j = f.payload("C1", {.IncludeInvoices = true, .IncludeEnergy = true});
  EXPECT_EQ(ids(j["documents"]), (std::vector<std::string>{"d1", "d2", "d3", "d4"}));
  // The invoice crosses together with its link to e3inv, which is itself among the maintenance
  // entries, so the reference resolves inside the payload.
  EXPECT_EQ(j["documents"][3]["entry_id"], "e3inv");
  ASSERT_EQ(ids(j["energy_entries"]), (std::vector<std::string>{"e5fuel"}));
  const auto& fuel = j["energy_entries"][0];
  // The stored row has 92.4, 'Tanken' and 'Shell'. Amount and description are blanked, the vendor
  // key disappears, and distance and category remain.
  EXPECT_EQ(fuel["amount"], 0);
  EXPECT_EQ(fuel["description"], "");
  EXPECT_FALSE(fuel.contains("vendor"));
  EXPECT_EQ(fuel["km"], 40500);
  EXPECT_EQ(fuel["category"], "fuel");
  EXPECT_EQ(j["included_invoices"], true);
  EXPECT_EQ(j["included_energy"], true);
  // The two choices add to the payload and leave the maintenance entries as they are without them.
  EXPECT_EQ(ids(j["maintenance_entries"]), (std::vector<std::string>{"e3inv", "e6ins"}));
}

TEST(Transfer, AnEmptyHistoryIsNullButTheServiceRecordsAnEmptyList) {
  TransferFixture f;
  auto j = f.payload("C2", {.IncludeInvoices = true, .IncludeEnergy = true});
  // Both choices are on, so the nulls below come from the lack of data and not from a list being
  // switched off.
  EXPECT_EQ(j["service_records"], Ordered::array());
  for (const char* k : {"service_intervals", "battery_readings", "impairments", "maintenance_entries",
                        "energy_entries", "documents"})
    EXPECT_TRUE(j[k].is_null()) << k;
  auto missing = BuildTransferPayload(ledger::NewQueries(*f.g.writer), "nope", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("transfer payload: ")) << missing.error().message;
}

TEST(Transfer, OnlyTheOwnerOpensTheHandOverWhichOffersNoLinkYet) {
  TransferFixture f;
  auto bus = bus::NewEventBus();
  Context ctx = Context::WithCancel();
  auto tab = bus->Subscribe(ctx, "T1");
  auto show = ShowTransferHandler(ledger::Commands{f.g.writer, bus, transferProfile});
  // Posts as the given profile and returns the status. The tab id in the body is the one
  // subscribed above, so what an accepted request publishes can be read from tab.
  auto open = [&](const char* profile) {
    http::Request req;
    req.method = "POST";
    req.pathParams = {{"id", "C1"}};
    req.body = R"({"tabId":"T1"})";
    req.headers.set("X-Test-Profile", profile);
    Recorder w;
    show(req, w);
    return w.status();
  };
  // A profile that shares the car is refused with 403, while dora, who has no share, gets 404 as
  // if the car did not exist.
  EXPECT_EQ(open("ben"), 403);
  EXPECT_EQ(open("cleo"), 403);
  EXPECT_EQ(open("dora"), 404);
  // Has to run before the owner's request: it shows that the three refusals published nothing to
  // the tab, and that the event read later belongs to anna.
  EXPECT_FALSE(tab->tryPop());
  EXPECT_EQ(open("anna"), 204);
  auto ev = tab->tryPop();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Type, "ui.transfer.show");
  EXPECT_EQ(ev->CarID, "C1");
  ctx.cancel();

  web::Html h;
  // Renders the dialog directly, since the handler answers 204 and the event names just the type
  // and the car. French text is compared through the localizer, so the check does not depend on
  // the wording.
  TransferModal(h, ui::LocText(i18n::Localizer("fr")), "C1");
  const std::string html = h.take().str();
  EXPECT_NE(html.find("id=\"transfer-modal\""), std::string::npos);
  EXPECT_NE(html.find("data-bind=\"_transferInvoices\""), std::string::npos);
  EXPECT_NE(html.find("data-bind=\"_transferEnergy\""), std::string::npos);
  EXPECT_NE(html.find(i18n::Localizer("fr").T("cardetail.transfer.toggle_invoices")), std::string::npos);
  EXPECT_EQ(html.find("/api/transfer/"), std::string::npos) << "no hand-over route to post to";
  EXPECT_NE(html.find("id=\"transfer-result\""), std::string::npos);
}

}  // namespace
}  // namespace movantra::features::vehicles
