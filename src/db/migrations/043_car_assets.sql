-- name: car_assets – §21 user asset storage (blob store backing)

CREATE TABLE IF NOT EXISTS car_assets (
  key TEXT PRIMARY KEY,
  data BLOB NOT NULL,
  content_type TEXT NOT NULL DEFAULT 'image/jpeg',
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
