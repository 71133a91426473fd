-- name: documents.sort_order – §86 per-photo ordering within a car's gallery

ALTER TABLE documents ADD COLUMN sort_order INTEGER;

UPDATE documents SET sort_order = 0 WHERE kind = 'photo';
