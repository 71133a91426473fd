-- name: profiles.signout_count (a sign-out ends the profile's sessions)

ALTER TABLE profiles ADD COLUMN signout_count INTEGER NOT NULL DEFAULT 0;
