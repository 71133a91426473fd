-- name: §21 move car-photo blobs out of cars into car_assets

-- Store each photo variant as a blob, as the blob store writes it: a key
-- that is already there takes the new bytes.
INSERT INTO car_assets (key, data, content_type)
SELECT 'car-photo/' || COALESCE(NULLIF(c.owner_profile_id, ''), 'default') || '/' || c.id || '-thumb.jpg', c.photo_thumb, 'image/jpeg'
FROM cars c
WHERE c.photo_thumb IS NOT NULL AND length(c.photo_thumb) > 0
ON CONFLICT(key) DO UPDATE SET
  data = excluded.data, content_type = excluded.content_type, created_at = CURRENT_TIMESTAMP;

INSERT INTO car_assets (key, data, content_type)
SELECT 'car-photo/' || COALESCE(NULLIF(c.owner_profile_id, ''), 'default') || '/' || c.id || '-full.jpg', c.photo_full, 'image/jpeg'
FROM cars c
WHERE c.photo_full IS NOT NULL AND length(c.photo_full) > 0
ON CONFLICT(key) DO UPDATE SET
  data = excluded.data, content_type = excluded.content_type, created_at = CURRENT_TIMESTAMP;

ALTER TABLE cars DROP COLUMN photo_thumb;
ALTER TABLE cars DROP COLUMN photo_full;
