-- name: fold ocr_enabled into master ai_enabled (§33)

INSERT INTO settings (profile_id, key, value, updated_at)
SELECT profile_id, 'ai_enabled', value, updated_at FROM settings WHERE key = 'ocr_enabled'
ON CONFLICT(profile_id, key) DO NOTHING;

INSERT INTO settings (profile_id, key, value) VALUES ('default', 'ai_enabled', 'true')
ON CONFLICT(profile_id, key) DO NOTHING;

DELETE FROM settings WHERE key = 'ocr_enabled';
