-- name: MFK tracking fields on cars (§8)

ALTER TABLE cars ADD COLUMN mfk_canton TEXT;
ALTER TABLE cars ADD COLUMN mfk_last_date DATE;
ALTER TABLE cars ADD COLUMN mfk_next_due DATE;
ALTER TABLE cars ADD COLUMN mfk_convocation_date DATE;
