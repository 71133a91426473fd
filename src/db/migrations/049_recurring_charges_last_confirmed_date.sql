-- name: last_confirmed_date on recurring_charges (§15 phase 2(f))

ALTER TABLE recurring_charges ADD COLUMN last_confirmed_date DATE;
