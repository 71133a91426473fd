-- name: car_shares – §1 group/share visibility across profiles

CREATE TABLE car_shares (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  profile_id TEXT NOT NULL REFERENCES profiles(id) ON DELETE CASCADE,
  role TEXT NOT NULL DEFAULT 'viewer',
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (car_id, profile_id)
);

CREATE INDEX idx_car_shares_car_id ON car_shares(car_id);
CREATE INDEX idx_car_shares_profile_id ON car_shares(profile_id);
