-- name: §106 – cars.co2_gkm (CO₂ g/km, the CO₂-basis cantons' tax input)

ALTER TABLE cars ADD COLUMN co2_gkm INTEGER NOT NULL DEFAULT 0;
