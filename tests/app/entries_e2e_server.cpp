// A server for the browser tests of the cost journal and the car form: the
// assembled program on a fresh database in a temporary folder with one car of
// the default profile (and a second one with fills for the energy log). It binds 127.0.0.1 on a free port, prints "listening
// <port>" and serves until it is killed.
//
// Two fragments that no route of the program sends yet are served beside it
// for the car form test, which inserts them into a page as the live stream
// would: "/test/car-form/realworld-offer" (the real-world consumption box
// for a fixture row, "?empty" for the empty slot) and "/test/car-form/scan"
// (the car form in scan mode for car C1, without a purchase price).
//
// With a folder as its argument the database lives there and stays after the
// server ends, for a test that reads the stored rows itself.

#include "features/vehicles/form.hpp"
#include "features/refdata/realworld_offer.hpp"
#include "e2e/assembled.hpp"

using namespace movantra;

int entriesServer(int argc, char** argv) {
  return e2e::runAssembled(
      {.name = "entries",
       .dir = argc < 2 ? std::string() : std::string(argv[1]),
       .seed = [](db::Pool& w) {
         return e2e::execAll(
             w, {"INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', 'Test car', 'Make', "
                 "'Model', 'default')",
                 // A second car for the energy log: two readings in March and a
                 // charging source of the profile.
                 "INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C2', 'Energy car', 'Make', "
                 "'Model', 'default')",
                 "INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit) VALUES "
                 "('E1', 'C2', '2024-03-01', 'Fill 1', 80, 10000, 'fuel', 40, 'L')",
                 "INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit) VALUES "
                 "('E2', 'C2', '2024-03-31', 'Fill 2', 90, 13000, 'fuel', 45, 'L')",
                 "INSERT INTO charge_sources (id, profile_id, label, chf_per_kwh) VALUES ('S1', 'default', 'Home', "
                 "0.45)"});
       },
       .wrap = [](const app::App&, http::Handler inner) -> http::Handler {
         return [inner](http::Request& req, http::ResponseWriter& w) {
           if (req.method != "GET" || !req.path.starts_with("/test/car-form/")) return inner(req, w);
           auto loc = i18n::NewLocalizer("en");
           std::string html;
           if (req.path == "/test/car-form/realworld-offer") {
             movantra::features::refdata::RealWorldOffer offer{.OfficialL100 = 6.0, .Hybrid = 1, .ElecKW = 12.4};
             if (req.rawQuery != "empty")
               offer.RW = movantra::features::refdata::RealWorld{
                   .RealL100 = 7.44, .N = 2480, .Mode = "M", .Confidence = 1};
             html = web::render([&](web::Html& h) {
                      movantra::features::refdata::CarFormRealWorldOffer(h, loc, offer);
                    }).str();
           } else if (req.path == "/test/car-form/scan") {
             model::Car car;
             car.ID = "C1";
             car.Make = "Make";
             car.Model = "Model";
             movantra::features::vehicles::ScanContext scan{.Notices = {{"vin", "VIN unclear"}},
                                                            .Filled = {"make", "model"}};
             movantra::features::vehicles::CarFormInput in{.scanMode = true, .car = &car, .scan = &scan};
             html = web::render([&](web::Html& h) { movantra::features::vehicles::CarFormModal(h, loc, in); }).str();
           } else {
             w.writeHeader(404);
             return;
           }
           w.header().set("Content-Type", "text/html; charset=utf-8");
           w.write(html);
         };
       }});
}
