-- name: cars.scan_asset_key – §21/§35 retained Fahrzeugausweis scan

ALTER TABLE cars ADD COLUMN scan_asset_key TEXT;
