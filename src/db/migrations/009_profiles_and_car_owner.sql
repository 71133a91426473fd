-- name: profiles + cars.owner_profile_id (§6)

CREATE TABLE profiles (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  email TEXT,
  external_id TEXT,
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE UNIQUE INDEX idx_profiles_external_id ON profiles(external_id) WHERE external_id IS NOT NULL;

INSERT INTO profiles (id, name, is_default) VALUES ('default', 'Mein Profil', 1);

ALTER TABLE cars ADD COLUMN owner_profile_id TEXT REFERENCES profiles(id);

UPDATE cars SET owner_profile_id = 'default';
