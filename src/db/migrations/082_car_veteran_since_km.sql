-- name: §110 – cars.veteran_since / veteran_km (the Ziffer 1c mileage baseline)

ALTER TABLE cars ADD COLUMN veteran_since DATE;
ALTER TABLE cars ADD COLUMN veteran_km INTEGER NOT NULL DEFAULT 0;
