-- name: §59 strip profileID from asset keys ({kind}/{profileID}/{id} -> {kind}/{id})

-- kind/profile/name becomes kind/name: the first segment and its slash stay,
-- the second segment and the slash after it go, the rest stays. Keys with
-- fewer than two slashes are left alone.
--
-- A blob whose shortened key is already taken keeps its old key rather than
-- failing the migration; its bytes stay in place.
UPDATE OR IGNORE car_assets SET key = substr(key, 1, instr(key, '/')) || substr(key, instr(key, '/') + instr(substr(key, instr(key, '/') + 1), '/') + 1)
WHERE key LIKE '%/%/%';

UPDATE documents SET asset_key = substr(asset_key, 1, instr(asset_key, '/')) || substr(asset_key, instr(asset_key, '/') + instr(substr(asset_key, instr(asset_key, '/') + 1), '/') + 1)
WHERE asset_key LIKE '%/%/%';

UPDATE documents SET thumb_asset_key = substr(thumb_asset_key, 1, instr(thumb_asset_key, '/')) || substr(thumb_asset_key, instr(thumb_asset_key, '/') + instr(substr(thumb_asset_key, instr(thumb_asset_key, '/') + 1), '/') + 1)
WHERE thumb_asset_key LIKE '%/%/%';

UPDATE entries SET invoice_asset_key = substr(invoice_asset_key, 1, instr(invoice_asset_key, '/')) || substr(invoice_asset_key, instr(invoice_asset_key, '/') + instr(substr(invoice_asset_key, instr(invoice_asset_key, '/') + 1), '/') + 1)
WHERE invoice_asset_key LIKE '%/%/%';

UPDATE service_records SET scan_asset_key = substr(scan_asset_key, 1, instr(scan_asset_key, '/')) || substr(scan_asset_key, instr(scan_asset_key, '/') + instr(substr(scan_asset_key, instr(scan_asset_key, '/') + 1), '/') + 1)
WHERE scan_asset_key LIKE '%/%/%';

UPDATE cars SET scan_asset_key = substr(scan_asset_key, 1, instr(scan_asset_key, '/')) || substr(scan_asset_key, instr(scan_asset_key, '/') + instr(substr(scan_asset_key, instr(scan_asset_key, '/') + 1), '/') + 1)
WHERE scan_asset_key LIKE '%/%/%';
