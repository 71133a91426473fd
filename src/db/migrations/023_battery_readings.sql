-- name: battery_readings (§16)

CREATE TABLE battery_readings (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  date DATE NOT NULL,
  km INTEGER,
  soh_pct REAL NOT NULL,
  source TEXT NOT NULL,
  note TEXT,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_battery_readings_car ON battery_readings(car_id);
