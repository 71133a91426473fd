-- name: settings per-profile (§6)

CREATE TABLE settings_new (
  profile_id TEXT NOT NULL DEFAULT 'default',
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (profile_id, key)
);

-- Every existing value becomes a value of the default profile.
INSERT INTO settings_new (profile_id, key, value, updated_at)
SELECT 'default', key, value, updated_at FROM settings WHERE key IS NOT NULL;

DROP TABLE settings;
ALTER TABLE settings_new RENAME TO settings;
