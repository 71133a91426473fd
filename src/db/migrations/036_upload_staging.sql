-- name: upload_staging – §31 multi-file drag-drop intake staging

CREATE TABLE upload_staging (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  filename TEXT NOT NULL DEFAULT '',
  content_type TEXT NOT NULL DEFAULT '',
  page_count INTEGER NOT NULL DEFAULT 1,
  bytes BLOB NOT NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_upload_staging_scope ON upload_staging(profile_id, car_id);
CREATE INDEX idx_upload_staging_created ON upload_staging(created_at);
