-- name: energy fills: entry columns + 'energy' type (§11)

-- The type check cannot be altered in place: rebuild the table. Nothing
-- references entries yet, so dropping the old table loses no rows elsewhere.
CREATE TABLE entries_new (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  date DATE NOT NULL,
  description TEXT NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('buy','sell','service','repair','upgrade','asset','other','energy')),
  amount REAL NOT NULL,
  km INTEGER NOT NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  positions_json TEXT,
  category TEXT NOT NULL DEFAULT '',
  quantity REAL,
  unit TEXT,
  distance INTEGER,
  source_id TEXT
);

INSERT INTO entries_new (id, car_id, date, description, type, amount, km, created_at, positions_json, category)
SELECT id, car_id, date, description, type, amount, km, created_at, positions_json, category FROM entries;

DROP TABLE entries;
ALTER TABLE entries_new RENAME TO entries;

CREATE INDEX idx_entries_car_id ON entries(car_id);
CREATE INDEX idx_entries_date ON entries(car_id, date);
