-- name: webauthn_users + webauthn_credentials (§25 phase 2: passkey)

CREATE TABLE webauthn_users (
  id TEXT PRIMARY KEY,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  rpid TEXT NOT NULL,
  profile_id TEXT NOT NULL REFERENCES profiles(id) ON DELETE CASCADE,
  handle BLOB NOT NULL
);

CREATE UNIQUE INDEX idx_webauthn_users_profile ON webauthn_users(rpid, profile_id);
CREATE UNIQUE INDEX idx_webauthn_users_handle ON webauthn_users(rpid, handle);

CREATE TABLE webauthn_credentials (
  id TEXT PRIMARY KEY,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  last_used_at DATETIME,
  rpid TEXT NOT NULL,
  profile_id TEXT NOT NULL REFERENCES profiles(id) ON DELETE CASCADE,
  credential_id BLOB NOT NULL,
  aaguid BLOB,
  public_key BLOB NOT NULL,
  attestation_type TEXT NOT NULL DEFAULT '',
  attestation_format TEXT NOT NULL DEFAULT '',
  attestation BLOB,
  transport TEXT NOT NULL DEFAULT '',
  sign_count INTEGER NOT NULL DEFAULT 0,
  clone_warning INTEGER NOT NULL DEFAULT 0,
  attachment TEXT NOT NULL DEFAULT '',
  flags INTEGER NOT NULL DEFAULT 0,
  present INTEGER NOT NULL DEFAULT 0,
  verified INTEGER NOT NULL DEFAULT 0,
  backup_eligible INTEGER NOT NULL DEFAULT 0,
  backup_state INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL
);

CREATE UNIQUE INDEX idx_webauthn_credentials_kid ON webauthn_credentials(rpid, credential_id);
CREATE INDEX idx_webauthn_credentials_profile ON webauthn_credentials(rpid, profile_id);
