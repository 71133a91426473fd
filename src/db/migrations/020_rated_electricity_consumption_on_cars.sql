-- name: rated electricity consumption on cars (§15)

ALTER TABLE cars ADD COLUMN consumption_kwh100km REAL NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN price_per_kwh REAL NOT NULL DEFAULT 0;
