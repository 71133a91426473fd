-- name: initial schema

CREATE TABLE cars (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  fuel_consumption_l100km REAL NOT NULL DEFAULT 8.0,
  fuel_price_per_l REAL NOT NULL DEFAULT 1.95,
  tax_per_year REAL NOT NULL DEFAULT 400,
  insurance_per_year REAL NOT NULL DEFAULT 1100,
  currency TEXT NOT NULL DEFAULT 'CHF',
  current_km INTEGER,
  estimated_sell_price REAL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE entries (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  date DATE NOT NULL,
  description TEXT NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('buy','sell','service','repair','upgrade','asset','other')),
  amount REAL NOT NULL,
  km INTEGER NOT NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_entries_car_id ON entries(car_id);
CREATE INDEX idx_entries_date ON entries(car_id, date);
