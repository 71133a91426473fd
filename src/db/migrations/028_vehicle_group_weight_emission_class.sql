-- name: §24 vehicle_group + gross_weight_kg + emission_class

ALTER TABLE cars ADD COLUMN vehicle_group TEXT NOT NULL DEFAULT 'car';
ALTER TABLE cars ADD COLUMN gross_weight_kg INTEGER NOT NULL DEFAULT 0;
ALTER TABLE cars ADD COLUMN emission_class INTEGER NOT NULL DEFAULT 0;

UPDATE cars SET vehicle_group = CASE category
    WHEN 'motorcycle' THEN 'moto'
    WHEN 'rv' THEN 'rv'
    WHEN 'trailer' THEN 'trailer'
    WHEN 'truck' THEN 'truck'
  END
WHERE category IN ('motorcycle', 'rv', 'trailer', 'truck');
