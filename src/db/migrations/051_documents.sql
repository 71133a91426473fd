-- name: §41 Phase 2 documents + document_cars (user-uploaded, car-spanning documents)

CREATE TABLE documents (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  asset_key TEXT NOT NULL,
  doc_date DATETIME,
  valid_from DATETIME,
  valid_to DATETIME,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE document_cars (
  document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  car_id TEXT NOT NULL,
  PRIMARY KEY (document_id, car_id)
);

CREATE INDEX idx_documents_profile ON documents(profile_id);
CREATE INDEX idx_document_cars_car ON document_cars(car_id);
