-- name: §5 Phase 2 Fahrzeugausweis Stammdaten – colour/Stammnummer/type approval

ALTER TABLE cars ADD COLUMN color TEXT;
ALTER TABLE cars ADD COLUMN stammnummer TEXT;
ALTER TABLE cars ADD COLUMN type_approval TEXT;
