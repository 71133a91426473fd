-- name: §106 – cars.tax_charge_suppressed (an owner's deliberate «no tax charge»)

ALTER TABLE cars ADD COLUMN tax_charge_suppressed INTEGER NOT NULL DEFAULT 0;
