-- name: §73 Inc 2 trip_points (GPS multipoint waypoints)

CREATE TABLE trip_points (
  trip_id TEXT NOT NULL REFERENCES trips(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  lat REAL NOT NULL,
  lng REAL NOT NULL,
  captured_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  accuracy_m REAL,
  PRIMARY KEY (trip_id, seq)
);
