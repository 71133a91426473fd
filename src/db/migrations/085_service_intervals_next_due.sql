-- name: §12: service_intervals.next_due_km/next_due_date (the car's own figure)

ALTER TABLE service_intervals ADD COLUMN next_due_km INTEGER;
ALTER TABLE service_intervals ADD COLUMN next_due_date DATE;
