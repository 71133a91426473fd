// A server for the browser test of the trip log: the assembled program on a
// fresh database in a temporary folder with one car C1 of the default
// profile at 42000 km and a second car C2 shared with it as viewer, with one
// finished GPS trip; the pages speak German. It binds 127.0.0.1 on a free port, prints "listening
// <port>" and serves until it is killed.

#include "e2e/assembled.hpp"

using namespace movantra;

int tripsServer(int, char**) {
  return e2e::runAssembled({.name = "trips", .seed = [](db::Pool& w) {
    return e2e::execAll(
        w, {"INSERT INTO profiles (id, name) VALUES ('other', 'Other')",
            "INSERT INTO cars (id, name, make, model, owner_profile_id, current_km) VALUES "
            "('C1', 'Test car', 'Make', 'Model', 'default', 42000)",
            "INSERT INTO cars (id, name, make, model, owner_profile_id) VALUES "
            "('C2', 'Shared car', 'Make', 'Model', 'other')",
            "INSERT INTO car_shares (id, car_id, profile_id, role) VALUES ('S1', 'C2', 'default', 'viewer')",
            "INSERT INTO trips (id, car_id, owner_profile_id, started_at, ended_at, distance_km, source) VALUES "
            "('V1', 'C2', 'other', '2024-05-06 08:00:00.000000+00:00', '2024-05-06 09:00:00.000000+00:00', 4, 'gps')",
            "INSERT INTO trip_points (trip_id, seq, lat, lng) VALUES ('V1', 0, 47, 8), ('V1', 1, 47.01, 8)",
            "INSERT INTO settings (profile_id, key, value) VALUES ('default', 'trip_keep_track', 'true')",
            "INSERT INTO settings (profile_id, key, value) VALUES ('default', 'locale', 'de')"});
  }});
}
