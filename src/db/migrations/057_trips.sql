-- name: §73 trips (Fahrtenbuch) – per-car trip log

CREATE TABLE trips (
  id TEXT NOT NULL PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  owner_profile_id TEXT NOT NULL,
  started_at DATETIME NOT NULL,
  ended_at DATETIME,
  start_odometer INTEGER,
  end_odometer INTEGER,
  distance_km REAL,
  distance_estimated INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT 'odometer',
  purpose TEXT NOT NULL DEFAULT 'business',
  from_label TEXT,
  to_label TEXT,
  note TEXT,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_trips_car ON trips(car_id, started_at);
CREATE UNIQUE INDEX idx_trips_one_open ON trips(car_id) WHERE ended_at IS NULL;
