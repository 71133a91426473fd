-- name: depreciation method + collector flag on cars (§3)

ALTER TABLE cars ADD COLUMN depreciation_method TEXT NOT NULL DEFAULT 'manual';
ALTER TABLE cars ADD COLUMN is_collector_vehicle INTEGER NOT NULL DEFAULT 0;
