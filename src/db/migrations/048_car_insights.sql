-- name: §34 car_insights – per-car cost narrative cache

CREATE TABLE car_insights (
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  locale TEXT NOT NULL,
  input_hash TEXT NOT NULL,
  narrative TEXT NOT NULL,
  source TEXT NOT NULL,
  model TEXT,
  generated_at DATETIME NOT NULL,
  PRIMARY KEY (car_id, locale)
);
