-- name: cars.disposed_at/disposed_reason/lineage_id – §85 Inc 1 disposal lifecycle + vehicle lineage

ALTER TABLE cars ADD COLUMN disposed_at DATETIME;
ALTER TABLE cars ADD COLUMN disposed_reason TEXT;
ALTER TABLE cars ADD COLUMN lineage_id TEXT;

UPDATE cars SET lineage_id = id WHERE lineage_id IS NULL;
