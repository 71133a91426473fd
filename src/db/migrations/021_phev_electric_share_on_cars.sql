-- name: phev electric share on cars (§15)

ALTER TABLE cars ADD COLUMN electric_share REAL NOT NULL DEFAULT 0.5;
