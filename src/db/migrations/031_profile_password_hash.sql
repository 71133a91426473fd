-- name: profiles.password_hash (§25 phase 1: password auth)

ALTER TABLE profiles ADD COLUMN password_hash TEXT;
