-- name: email delivery log (local async mailer)

CREATE TABLE sent_emails (
  id INTEGER PRIMARY KEY,
  recipient TEXT NOT NULL,
  subject TEXT NOT NULL,
  status TEXT NOT NULL,
  error TEXT,
  created_at DATETIME NOT NULL
);

CREATE INDEX idx_sent_emails_recipient_time ON sent_emails(recipient, created_at);
CREATE INDEX idx_sent_emails_time ON sent_emails(created_at);
