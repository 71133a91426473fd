-- name: service_items_json on entries (§15)

ALTER TABLE entries ADD COLUMN service_items_json TEXT;
