-- name: §73 Inc named_locations (auto-classify GPS trips by home/work/other)

CREATE TABLE named_locations (
  id TEXT NOT NULL PRIMARY KEY,
  owner_profile_id TEXT NOT NULL,
  name TEXT NOT NULL,
  lat REAL NOT NULL,
  lng REAL NOT NULL,
  radius_m INTEGER NOT NULL DEFAULT 150,
  kind TEXT NOT NULL DEFAULT 'other',
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_named_locations_owner ON named_locations(owner_profile_id);
