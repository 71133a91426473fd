-- name: add positions_json to entries

ALTER TABLE entries ADD COLUMN positions_json TEXT;
