-- name: §99 Inc 5 expand – entries.has_cost/provenance/service_record_id (an entry becomes an Ereignis)

ALTER TABLE entries ADD COLUMN has_cost INTEGER NOT NULL DEFAULT 1;
ALTER TABLE entries ADD COLUMN provenance TEXT NOT NULL DEFAULT '';
ALTER TABLE entries ADD COLUMN service_record_id TEXT;

CREATE INDEX idx_entries_service_record ON entries(service_record_id) WHERE service_record_id IS NOT NULL;
