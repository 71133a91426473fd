-- name: add car photos

ALTER TABLE cars ADD COLUMN photo_thumb BLOB;
ALTER TABLE cars ADD COLUMN photo_full BLOB;
ALTER TABLE cars ADD COLUMN photo_updated_at DATETIME;
