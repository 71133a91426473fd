-- name: entries.prior_owner – §85 Inc 3 imported prior-owner rows (history, excluded from the buyer's TCO)

ALTER TABLE entries ADD COLUMN prior_owner INTEGER NOT NULL DEFAULT 0;
