-- name: drivetrain on cars (§15)

ALTER TABLE cars ADD COLUMN drivetrain TEXT NOT NULL DEFAULT '';
