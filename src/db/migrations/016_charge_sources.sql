-- name: charge_sources for EV per-kWh pricing (§11)

CREATE TABLE charge_sources (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL DEFAULT 'default',
  car_id TEXT REFERENCES cars(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  chf_per_kwh REAL NOT NULL DEFAULT 0,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_charge_sources_profile ON charge_sources(profile_id);

INSERT INTO charge_sources (id, profile_id, car_id, label, chf_per_kwh) VALUES
  (lower(hex(randomblob(16))), 'default', NULL, 'Zuhause', 0.18),
  (lower(hex(randomblob(16))), 'default', NULL, 'Öffentlich AC', 0.45),
  (lower(hex(randomblob(16))), 'default', NULL, 'Öffentlich DC', 0.60);
