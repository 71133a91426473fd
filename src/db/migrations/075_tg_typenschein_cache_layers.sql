-- name: §89 Phase 3 – two-layer Typenschein OCR cache (raw markdown + versioned extract)

ALTER TABLE tg_typenschein_cache ADD COLUMN ocr_markdown TEXT NOT NULL DEFAULT '';
ALTER TABLE tg_typenschein_cache ADD COLUMN ocr_version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE tg_typenschein_cache ADD COLUMN extract_version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE tg_typenschein_cache ADD COLUMN updated_at DATETIME;
