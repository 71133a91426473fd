-- name: entries.invoice_asset_key + service_records.scan_asset_key – §21 OCR source retention

ALTER TABLE entries ADD COLUMN invoice_asset_key TEXT;
ALTER TABLE service_records ADD COLUMN scan_asset_key TEXT;
