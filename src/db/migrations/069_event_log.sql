-- name: §38 event_log – per-tenant audit trail (hash-chained mutations)

CREATE TABLE event_log (
  id TEXT PRIMARY KEY,
  at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  kind TEXT NOT NULL,
  actor_profile_id TEXT,
  car_id TEXT,
  entity TEXT,
  entity_id TEXT,
  verb TEXT NOT NULL,
  before TEXT,
  after TEXT,
  detail TEXT,
  prev_hash TEXT,
  row_hash TEXT
);

CREATE INDEX idx_event_car ON event_log(car_id, at);
CREATE INDEX idx_event_entity ON event_log(entity, entity_id, at);
CREATE INDEX idx_event_verb ON event_log(verb, at);
CREATE INDEX idx_event_chain ON event_log(id) WHERE kind = 'mutation';
