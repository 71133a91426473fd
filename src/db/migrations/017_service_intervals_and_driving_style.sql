-- name: service_intervals + driving_style (§12)

CREATE TABLE service_intervals (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  item TEXT NOT NULL,
  every_km INTEGER NOT NULL DEFAULT 0,
  every_months INTEGER NOT NULL DEFAULT 0,
  last_km INTEGER,
  last_date DATE,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

ALTER TABLE cars ADD COLUMN driving_style REAL NOT NULL DEFAULT 0.5;

CREATE INDEX idx_service_intervals_car ON service_intervals(car_id);
