-- name: §41 unify ausweis/invoice/booklet/photo into documents (retires the tier-1 *_asset_key columns)

ALTER TABLE documents ADD COLUMN entry_id TEXT REFERENCES entries(id) ON DELETE CASCADE;
ALTER TABLE documents ADD COLUMN service_record_id TEXT REFERENCES service_records(id) ON DELETE CASCADE;
ALTER TABLE documents ADD COLUMN thumb_asset_key TEXT;

CREATE INDEX idx_documents_entry ON documents(entry_id);
CREATE INDEX idx_documents_service_record ON documents(service_record_id);

-- Retained invoice scans become invoice documents of their entry.
INSERT INTO documents (id, profile_id, kind, title, asset_key, entry_id, doc_date, created_at)
SELECT 'doc-inv-' || e.id, COALESCE(NULLIF(c.owner_profile_id, ''), 'default'), 'invoice', e.description, e.invoice_asset_key, e.id,
       e.date, e.created_at
FROM entries e LEFT JOIN cars c ON c.id = e.car_id
WHERE e.invoice_asset_key IS NOT NULL AND e.invoice_asset_key <> ''
ON CONFLICT(id) DO NOTHING;

-- Retained booklet scans become booklet documents of their service record.
INSERT INTO documents (id, profile_id, kind, title, asset_key, service_record_id, doc_date, created_at)
SELECT 'doc-svc-' || s.id, COALESCE(NULLIF(c.owner_profile_id, ''), 'default'), 'booklet', s.service_type, s.scan_asset_key, s.id,
       s.date, s.created_at
FROM service_records s LEFT JOIN cars c ON c.id = s.car_id
WHERE s.scan_asset_key IS NOT NULL AND s.scan_asset_key <> ''
ON CONFLICT(id) DO NOTHING;

-- Retained registration-document scans, linked to their vehicle.
INSERT INTO documents (id, profile_id, kind, title, asset_key, doc_date, created_at)
SELECT 'doc-ausw-' || c.id, COALESCE(NULLIF(c.owner_profile_id, ''), 'default'), 'ausweis', 'Fahrzeugausweis', c.scan_asset_key,
       c.first_registration, c.created_at
FROM cars c
WHERE c.scan_asset_key IS NOT NULL AND c.scan_asset_key <> ''
ON CONFLICT(id) DO NOTHING;

INSERT INTO document_cars (document_id, car_id)
SELECT 'doc-ausw-' || c.id, c.id
FROM cars c
WHERE c.scan_asset_key IS NOT NULL AND c.scan_asset_key <> ''
ON CONFLICT(document_id, car_id) DO NOTHING;

-- Vehicle photos (moved to blobs earlier), linked to their vehicle.
INSERT INTO documents (id, profile_id, kind, title, asset_key, thumb_asset_key, doc_date, created_at)
SELECT 'doc-photo-' || c.id, COALESCE(NULLIF(c.owner_profile_id, ''), 'default'), 'photo', 'Fahrzeugbild',
       'car-photo/' || COALESCE(NULLIF(c.owner_profile_id, ''), 'default') || '/' || c.id || '-full.jpg',
       'car-photo/' || COALESCE(NULLIF(c.owner_profile_id, ''), 'default') || '/' || c.id || '-thumb.jpg',
       c.photo_updated_at, c.photo_updated_at
FROM cars c
WHERE c.photo_updated_at IS NOT NULL AND c.photo_updated_at <> ''
ON CONFLICT(id) DO NOTHING;

INSERT INTO document_cars (document_id, car_id)
SELECT 'doc-photo-' || c.id, c.id
FROM cars c
WHERE c.photo_updated_at IS NOT NULL AND c.photo_updated_at <> ''
ON CONFLICT(document_id, car_id) DO NOTHING;
