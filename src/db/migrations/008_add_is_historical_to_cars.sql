-- name: add is_historical to cars (§8)

ALTER TABLE cars ADD COLUMN is_historical INTEGER NOT NULL DEFAULT 0;
