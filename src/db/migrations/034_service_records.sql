-- name: service_records (§30 service-booklet OCR)

CREATE TABLE service_records (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  date DATE NOT NULL,
  performed_km INTEGER,
  scheduled_km INTEGER,
  next_service_km INTEGER,
  next_service_date DATE,
  service_type TEXT NOT NULL DEFAULT '',
  catalog_items TEXT NOT NULL DEFAULT '[]',
  vendor TEXT NOT NULL DEFAULT '',
  oil_spec TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'booklet_ocr',
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_service_records_car ON service_records(car_id, date);
