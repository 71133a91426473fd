-- name: upload_staging.slot/thumb/kind – §31 DB-backed intake rail

ALTER TABLE upload_staging ADD COLUMN slot INTEGER NOT NULL DEFAULT 0;
ALTER TABLE upload_staging ADD COLUMN thumb TEXT NOT NULL DEFAULT '';
ALTER TABLE upload_staging ADD COLUMN kind TEXT NOT NULL DEFAULT 'invoice';
