-- name: §99 Inc 5 read – entries.booklet_json + backfill every service_records row as an event

ALTER TABLE entries ADD COLUMN booklet_json TEXT;

-- Every service record that no entry stands for yet becomes a stamped
-- journal event without cost. An entry that already has the event's id is kept.
INSERT INTO entries (id, car_id, date, description, amount, km, created_at, category,
                     service_items_json, vendor, has_cost, provenance, service_record_id, booklet_json)
SELECT 'evt_' || s.id,
       s.car_id,
       s.date,
       CASE WHEN trim(COALESCE(s.service_type, ''), ' ' || char(9, 10, 11, 12, 13)) = '' THEN 'Service'
            ELSE s.service_type END,
       0,
       COALESCE(s.performed_km, 0),
       s.created_at,
       'werkstatt',
       CASE WHEN COALESCE(s.catalog_items, '') = '' THEN '[]' ELSE s.catalog_items END,
       COALESCE(s.vendor, ''),
       0,
       'stamped',
       s.id,
       json_object('service_type', COALESCE(s.service_type, ''),
                   'scheduled_km', s.scheduled_km,
                   'next_service_km', s.next_service_km,
                   'next_service_date', s.next_service_date,
                   'oil_spec', COALESCE(s.oil_spec, ''),
                   'source', COALESCE(s.source, ''))
FROM service_records s
WHERE NOT EXISTS (SELECT 1 FROM entries e WHERE e.service_record_id = s.id)
ON CONFLICT(id) DO NOTHING;
