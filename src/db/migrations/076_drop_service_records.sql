-- name: §99 Inc 5 step 3b (contract) – drop service_records + documents.service_record_id

-- Booklet pages written since the last relink get their event too.
UPDATE documents SET entry_id = (
  SELECT min(e.id) FROM entries e WHERE e.service_record_id = documents.service_record_id
)
WHERE service_record_id IS NOT NULL
  AND entry_id IS NULL
  AND EXISTS (SELECT 1 FROM entries e WHERE e.service_record_id = documents.service_record_id);

-- Foreign keys stay enforced here, so dropping the old documents table
-- deletes every vehicle link through its cascade. Keep the links aside and
-- put them back once the new table has the old name.
CREATE TEMP TABLE saved_document_cars AS SELECT document_id, car_id FROM document_cars;

CREATE TABLE documents_new (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  asset_key TEXT NOT NULL,
  doc_date DATETIME,
  valid_from DATETIME,
  valid_to DATETIME,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  entry_id TEXT REFERENCES entries(id) ON DELETE CASCADE,
  thumb_asset_key TEXT,
  sort_order INTEGER
);

INSERT INTO documents_new (id, profile_id, kind, title, asset_key, doc_date, valid_from, valid_to,
                           created_at, entry_id, thumb_asset_key, sort_order)
SELECT id, profile_id, kind, title, asset_key, doc_date, valid_from, valid_to,
       created_at, entry_id, thumb_asset_key, sort_order
FROM documents;

DROP TABLE documents;
ALTER TABLE documents_new RENAME TO documents;

CREATE INDEX idx_documents_profile ON documents(profile_id);
CREATE INDEX idx_documents_entry ON documents(entry_id);

INSERT INTO document_cars (document_id, car_id)
SELECT document_id, car_id FROM temp.saved_document_cars WHERE true
ON CONFLICT(document_id, car_id) DO NOTHING;

DROP TABLE temp.saved_document_cars;

DROP TABLE service_records;
