-- name: phev electric range on cars (§15)

ALTER TABLE cars ADD COLUMN electric_range_km REAL NOT NULL DEFAULT 0;
