-- name: §110 – cars.plate_group_id (Wechselschild: vehicles sharing one plate set)

ALTER TABLE cars ADD COLUMN plate_group_id TEXT;

CREATE INDEX idx_cars_plate_group ON cars(plate_group_id);
