// A server for the browser test of the documents section: the assembled
// program on a fresh database in a temporary folder with two cars of the
// default profile, a policy shared by both, a personal licence and a
// warranty of the first car (no photo). It binds 127.0.0.1 on a free port,
// prints "listening <port>" and serves until it is killed.

#include "e2e/assembled.hpp"

using namespace movantra;

int docviewsServer(int, char**) {
  return e2e::runAssembled(
      {.name = "docviews", .seed = [](db::Pool& w) {
         return e2e::execAll(
             w, {"INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', 'Golf', 'VW', 'Golf', "
                 "'default'), ('C2', 'Zoe', 'Renault', 'Zoe', 'default')",
                 "INSERT INTO documents (id, profile_id, kind, title, asset_key, created_at) VALUES "
                 "('U1', 'default', 'insurance', 'Police', 'document/U1.pdf', '2025-01-01 10:00:00'),"
                 "('U2', 'default', 'licence', 'Licence', 'document/U2.pdf', '2025-01-02 10:00:00'),"
                 "('U3', 'default', 'warranty', 'Warranty', 'document/U3.pdf', '2025-01-03 10:00:00')",
                 "INSERT INTO document_cars VALUES ('U1', 'C1'), ('U1', 'C2'), ('U3', 'C1')"});
       }});
}
