// The assembled program for the browser test of the story dialog: car C1 of
// the default profile (bought 2023, one fill) and seven sold cars, on a fresh
// database in a temporary folder. It binds 127.0.0.1 on a free port, prints
// "listening <port>" and serves until it is killed.

#include <string>

#include <fmt/format.h>

#include "db/db.hpp"
#include "e2e/assembled.hpp"

using namespace movantra;

int storyServer(int, char**) {
  return e2e::runAssembled({.name = "story", .version = "0.0.0-e2e", .seed = [](db::Pool& w) -> Result<void> {
    if (auto r = e2e::execAll(
            w, {"INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES ('C1', 'Nova', 'Nova', 'GT', "
                "'default')",
                "INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                "('K1', 'C1', '2023-01-01', 'Kauf', 20000, 10000, 'buy'), "
                "('F1', 'C1', '2024-01-01', 'Tanken', 80, 20000, 'fuel')"});
        !r)
      return r;
    for (int i = 1; i <= 7; ++i)
      if (auto r = e2e::execAll(
              w, {fmt::format("INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES "
                              "('P{0}', 'Past {0}', 'Past', 'P{0}', 'default')", i),
                  fmt::format("INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
                              "('PB{0}', 'P{0}', '{1}-03-01', 'Kauf', 10000, 1000, 'buy'), "
                              "('PS{0}', 'P{0}', '{2}-03-01', 'Verkauf', 5000, 9000, 'sell')",
                              i, 2008 + i, 2010 + i)});
          !r)
        return r;
    return ok();
  }});
}
