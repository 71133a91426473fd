-- name: §108 – car_listings + car_listing_grants (money-free for-sale listing + serious-buyer preview)

CREATE TABLE car_listings (
  id TEXT PRIMARY KEY,
  car_id TEXT NOT NULL REFERENCES cars(id) ON DELETE CASCADE,
  status TEXT NOT NULL DEFAULT 'draft',
  price_mode TEXT NOT NULL DEFAULT 'on_request',
  price_amount REAL,
  price_currency TEXT NOT NULL DEFAULT 'CHF',
  disclosure TEXT NOT NULL DEFAULT '{}',
  contact_mode TEXT NOT NULL DEFAULT 'inapp',
  public_token TEXT NOT NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  sold_at DATETIME
);

CREATE UNIQUE INDEX idx_car_listings_active ON car_listings(car_id) WHERE status IN ('draft','active','reserved');
CREATE UNIQUE INDEX idx_car_listings_token ON car_listings(public_token);

CREATE TABLE car_listing_grants (
  id TEXT PRIMARY KEY,
  listing_id TEXT NOT NULL REFERENCES car_listings(id) ON DELETE CASCADE,
  scope TEXT NOT NULL DEFAULT '{}',
  note TEXT NOT NULL DEFAULT '',
  expires_at DATETIME NOT NULL,
  revoked_at DATETIME,
  last_viewed_at DATETIME,
  view_count INTEGER NOT NULL DEFAULT 0,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_listing_grants_listing ON car_listing_grants(listing_id, revoked_at);
