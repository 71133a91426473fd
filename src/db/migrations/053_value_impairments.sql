-- name: §39 value_impairments (accident/damage residual haircut)

CREATE TABLE value_impairments (
  id TEXT NOT NULL PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  occurred_on DATE NOT NULL,
  odometer_km INTEGER,
  kind TEXT NOT NULL,
  severity TEXT NOT NULL,
  repaired INTEGER NOT NULL DEFAULT 1,
  impact_pct REAL,
  entry_id TEXT REFERENCES entries(id) ON DELETE SET NULL,
  note TEXT,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_value_impairments_car ON value_impairments(car_id);
