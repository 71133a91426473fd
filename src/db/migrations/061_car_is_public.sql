-- name: §53 cars.is_public (public garage showcase opt-in)

ALTER TABLE cars ADD COLUMN is_public INTEGER NOT NULL DEFAULT 0;
