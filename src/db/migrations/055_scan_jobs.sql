-- name: scan_jobs – §61 async OCR scan status/result for LiveSSE rendering

CREATE TABLE scan_jobs (
  batch_id TEXT NOT NULL PRIMARY KEY,
  profile_id TEXT NOT NULL,
  car_id TEXT NOT NULL DEFAULT '',
  tab_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  status TEXT NOT NULL,
  current INTEGER NOT NULL DEFAULT 0,
  total INTEGER NOT NULL DEFAULT 0,
  result_json TEXT NOT NULL DEFAULT '',
  err_key TEXT NOT NULL DEFAULT '',
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_scan_jobs_tab ON scan_jobs(tab_id, updated_at);
CREATE INDEX idx_scan_jobs_updated ON scan_jobs(updated_at);
