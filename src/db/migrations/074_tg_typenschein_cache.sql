-- name: §89 Phase 3 – pre-1985 Typenschein OCR cache

CREATE TABLE tg_typenschein_cache (
  tg_code TEXT PRIMARY KEY,
  result_json TEXT NOT NULL DEFAULT '',
  ok INTEGER NOT NULL DEFAULT 0,
  version INTEGER NOT NULL DEFAULT 1,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
