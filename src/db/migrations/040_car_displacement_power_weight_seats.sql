-- name: §5 Phase 1 Fahrzeugausweis Stammdaten – displacement/power/kerb weight/seats

ALTER TABLE cars ADD COLUMN displacement_ccm INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN power_kw REAL NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN kerb_weight_kg INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN seats INTEGER NOT NULL DEFAULT 0;
