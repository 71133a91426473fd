-- name: §77 Abgaswartung tracking (abgas_last_date/next_due/exempt on cars)

ALTER TABLE cars ADD COLUMN abgas_last_date DATE;
ALTER TABLE cars ADD COLUMN abgas_next_due DATE;
ALTER TABLE cars ADD COLUMN abgas_exempt INTEGER NOT NULL DEFAULT 0;
