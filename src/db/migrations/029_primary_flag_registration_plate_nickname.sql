-- name: primary flag + Erstzulassung + license plate + nickname on cars (§14)

ALTER TABLE cars ADD COLUMN is_primary INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN first_registration DATE;
ALTER TABLE cars ADD COLUMN license_plate TEXT;
ALTER TABLE cars ADD COLUMN nickname TEXT;
