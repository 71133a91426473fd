-- name: §70 achievements (Auszeichnungen – ownership milestone unlock table)

CREATE TABLE achievements (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  profile_id TEXT NOT NULL,
  achievement_id TEXT NOT NULL,
  subject_kind TEXT NOT NULL,
  subject_id TEXT NOT NULL,
  unlocked_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  context TEXT,
  seen_at DATETIME
);

CREATE UNIQUE INDEX idx_achievements_unique ON achievements(profile_id, achievement_id, subject_id);
