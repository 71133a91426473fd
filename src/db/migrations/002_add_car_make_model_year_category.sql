-- name: add car make model year category

ALTER TABLE cars ADD COLUMN make TEXT NOT NULL DEFAULT '';
ALTER TABLE cars ADD COLUMN model TEXT NOT NULL DEFAULT '';
ALTER TABLE cars ADD COLUMN model_year INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN category TEXT NOT NULL DEFAULT 'sedan';

-- Split the display name at its first blank: "VW Golf GTI" gives make "VW"
-- and model "Golf GTI"; a single word becomes the make.
UPDATE cars SET
  make = CASE WHEN instr(name, ' ') > 0 THEN substr(name, 1, instr(name, ' ') - 1) ELSE name END,
  model = CASE WHEN instr(name, ' ') > 0 THEN substr(name, instr(name, ' ') + 1) ELSE '' END
WHERE make = '' OR model = '';
