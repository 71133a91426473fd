-- name: §44 feedback_submissions (local/demo feedback widget)

CREATE TABLE feedback_submissions (
  id INTEGER PRIMARY KEY,
  profile_id TEXT NOT NULL DEFAULT 'default',
  email TEXT NOT NULL DEFAULT '',
  message TEXT NOT NULL,
  page TEXT NOT NULL DEFAULT '',
  viewport TEXT NOT NULL DEFAULT '',
  user_agent TEXT NOT NULL DEFAULT '',
  app_version TEXT NOT NULL DEFAULT '',
  locale TEXT NOT NULL DEFAULT '',
  ip TEXT NOT NULL DEFAULT '',
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_feedback_submissions_time ON feedback_submissions(created_at);
