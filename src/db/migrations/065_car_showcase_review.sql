-- name: cars.showcase_review – §84 per-car public write-up (markdown source)

ALTER TABLE cars ADD COLUMN showcase_review TEXT;
