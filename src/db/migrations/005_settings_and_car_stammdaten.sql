-- name: settings table + car stammdaten (vin, new_price)

CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

INSERT INTO settings (key, value) VALUES
  ('imputed_interest_rate', '0.03'),
  ('depreciation_rate', '0.15'),
  ('default_currency', 'CHF'),
  ('ocr_enabled', 'true'),
  ('ocr_provider', 'mistral'),
  ('ocr_api_key', ''),
  ('ocr_monthly_cap', '10')
ON CONFLICT(key) DO NOTHING;

ALTER TABLE cars ADD COLUMN vin TEXT;
ALTER TABLE cars ADD COLUMN new_price REAL;
