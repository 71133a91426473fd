-- name: entries.vendor – invoice issuer/garage on journal entries

ALTER TABLE entries ADD COLUMN vendor TEXT NOT NULL DEFAULT '';
