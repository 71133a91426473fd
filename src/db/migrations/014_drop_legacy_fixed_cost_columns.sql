-- name: drop legacy fixed-cost columns from cars (§10 4d)

ALTER TABLE cars DROP COLUMN tax_per_year;
ALTER TABLE cars DROP COLUMN insurance_per_year;
ALTER TABLE cars DROP COLUMN parking_month_chf;
