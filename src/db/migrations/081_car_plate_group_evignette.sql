-- name: §110 – cars.plate_group_evignette (one E-Vignette per plate, not per car)

ALTER TABLE cars ADD COLUMN plate_group_evignette INTEGER NOT NULL DEFAULT 0;
