-- name: two-phase degressive depreciation defaults (§3)

INSERT INTO settings (profile_id, key, value) VALUES
  ('default', 'depreciation_year1_drop', '0.20'),
  ('default', 'depreciation_annual_rate', '0.10'),
  ('default', 'depreciation_ev_factor', '1.25')
ON CONFLICT(profile_id, key) DO NOTHING;
