-- name: backfill recurring_charges from legacy Car fields (§10 4d)

-- The vehicles without any recurring charge, taken once: the three inserts
-- below all work on this set, so the insurance charge added first does not
-- keep the same vehicle from getting its tax and parking charges.
CREATE TEMP TABLE backfill_charge_cars AS
SELECT id, insurance_per_year, tax_per_year, parking_month_chf
FROM cars
WHERE NOT EXISTS (SELECT 1 FROM recurring_charges rc WHERE rc.car_id = cars.id);

INSERT INTO recurring_charges (id, car_id, category, amount, period)
SELECT lower(hex(randomblob(16))), id, 'insurance', insurance_per_year, 'year'
FROM temp.backfill_charge_cars WHERE insurance_per_year > 0;

INSERT INTO recurring_charges (id, car_id, category, amount, period)
SELECT lower(hex(randomblob(16))), id, 'tax', tax_per_year, 'year'
FROM temp.backfill_charge_cars WHERE tax_per_year > 0;

INSERT INTO recurring_charges (id, car_id, category, amount, period)
SELECT lower(hex(randomblob(16))), id, 'parking_fixed', parking_month_chf, 'month'
FROM temp.backfill_charge_cars WHERE parking_month_chf > 0;

DROP TABLE temp.backfill_charge_cars;
