-- name: upload_staging.angle/crop – §31 Phase 3 pre-scan transform

ALTER TABLE upload_staging ADD COLUMN angle REAL NOT NULL DEFAULT 0;
ALTER TABLE upload_staging ADD COLUMN crop TEXT NOT NULL DEFAULT '';
