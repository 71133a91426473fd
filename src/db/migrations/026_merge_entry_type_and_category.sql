-- name: merge entry type+category into a single kind (§10)

-- Fold type and category into one kind, each step on the result of the last.
UPDATE entries SET category = 'buy' WHERE type = 'buy';
UPDATE entries SET category = 'sell' WHERE type = 'sell';
UPDATE entries SET category = 'upgrade' WHERE type = 'upgrade' AND category IN ('', 'upgrade');
UPDATE entries SET category = 'other' WHERE type = 'asset';
UPDATE entries SET category = 'other' WHERE type = 'other' AND category = '';
UPDATE entries SET category = 'fuel'
WHERE type = 'energy' AND (category IS NULL OR category = '') AND (unit IS NULL OR unit <> 'kWh');
UPDATE entries SET category = 'electricity'
WHERE type = 'energy' AND (category IS NULL OR category = '') AND unit = 'kWh';
UPDATE entries SET category = 'werkstatt'
WHERE type IN ('service', 'repair') AND (category IS NULL OR category IN ('', 'service', 'repair'));
UPDATE entries SET category = 'other'
WHERE category IS NULL OR category NOT IN ('buy','sell','werkstatt','tires','upgrade','cleaning','parking_adhoc','fee','other','fuel','electricity');

-- Rebuild without type and with the check on the kind. Nothing references
-- entries yet, so dropping the old table loses no rows elsewhere.
CREATE TABLE entries_new (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  date DATE NOT NULL,
  description TEXT NOT NULL,
  amount REAL NOT NULL,
  km INTEGER NOT NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  positions_json TEXT,
  category TEXT NOT NULL DEFAULT '' CHECK (category IN ('buy','sell','werkstatt','tires','upgrade','cleaning','parking_adhoc','fee','other','fuel','electricity')),
  quantity REAL,
  unit TEXT,
  distance INTEGER,
  source_id TEXT,
  service_items_json TEXT
);

INSERT INTO entries_new (id, car_id, date, description, amount, km, created_at, positions_json,
                         category, quantity, unit, distance, source_id, service_items_json)
SELECT id, car_id, date, description, amount, km, created_at, positions_json,
       category, quantity, unit, distance, source_id, service_items_json
FROM entries;

DROP TABLE entries;
ALTER TABLE entries_new RENAME TO entries;

CREATE INDEX idx_entries_car_id ON entries(car_id);
CREATE INDEX idx_entries_date ON entries(car_id, date);
