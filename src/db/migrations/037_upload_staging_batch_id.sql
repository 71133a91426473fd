-- name: upload_staging.batch_id – §31 Phase 2 server-driven intake

ALTER TABLE upload_staging ADD COLUMN batch_id TEXT NOT NULL DEFAULT '';

CREATE INDEX idx_upload_staging_batch ON upload_staging(profile_id, car_id, batch_id);
