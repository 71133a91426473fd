-- name: §106 – cars.efficiency_class (Energieeffizienzkategorie A–G)

ALTER TABLE cars ADD COLUMN efficiency_class TEXT NOT NULL DEFAULT '';
