-- name: §5 Phase 3 Fahrzeugausweis Stammdaten – payload/trailer load (commercial)

ALTER TABLE cars ADD COLUMN payload_kg INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN trailer_load_kg INTEGER NOT NULL DEFAULT 0;
