-- name: §99 Inc 5 – relink retained booklet pages from service_records onto their event

-- A booklet page of a service record belongs to the event that stands for
-- that record (the smallest entry id when there are several).
UPDATE documents SET entry_id = (
  SELECT min(e.id) FROM entries e WHERE e.service_record_id = documents.service_record_id
)
WHERE service_record_id IS NOT NULL
  AND entry_id IS NULL
  AND EXISTS (SELECT 1 FROM entries e WHERE e.service_record_id = documents.service_record_id);
