-- name: add category (cost bucket) to entries (§10)

ALTER TABLE entries ADD COLUMN category TEXT NOT NULL DEFAULT '';
