-- name: valuations (§71) – dated market-value points per car

CREATE TABLE valuations (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  date DATE NOT NULL,
  value REAL NOT NULL,
  source TEXT NOT NULL,
  note TEXT,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_valuations_car ON valuations(car_id);
