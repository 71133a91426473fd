-- name: §106 – is_estimated flag on recurring_charges (computed cantonal-tax default)

ALTER TABLE recurring_charges ADD COLUMN is_estimated INTEGER NOT NULL DEFAULT 0;
