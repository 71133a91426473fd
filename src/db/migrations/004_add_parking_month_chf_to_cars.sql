-- name: add parking_month_chf to cars

ALTER TABLE cars ADD COLUMN parking_month_chf REAL NOT NULL DEFAULT 0;
