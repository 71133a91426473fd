-- name: §73 Inc 5 B2B km-billing (trip_clients + billing columns on trips)

CREATE TABLE trip_clients (
  id TEXT NOT NULL PRIMARY KEY,
  owner_profile_id TEXT NOT NULL,
  name TEXT NOT NULL,
  address TEXT,
  default_rate_rp_per_km INTEGER NOT NULL DEFAULT 70,
  currency TEXT NOT NULL DEFAULT 'CHF',
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

ALTER TABLE trips ADD COLUMN client_id TEXT REFERENCES trip_clients(id) ON DELETE SET NULL;
ALTER TABLE trips ADD COLUMN billable INTEGER NOT NULL DEFAULT 0;
ALTER TABLE trips ADD COLUMN rate_rp_per_km INTEGER;
ALTER TABLE trips ADD COLUMN billed_at DATETIME;

CREATE INDEX idx_trip_clients_owner ON trip_clients(owner_profile_id);
