-- The image information store: one row per picture, found by the MD5 of its contents.
CREATE TABLE IF NOT EXISTS images (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    content_hash   TEXT NOT NULL,
    filename       TEXT,
    description    TEXT,
    keywords       TEXT,
    price          REAL,
    release_option INTEGER,
    allow_resized  INTEGER,
    upload_date    REAL,
    upload_result  TEXT
);

-- Every load and save looks a picture up by its hash.
CREATE INDEX IF NOT EXISTS images_content_hash ON images (content_hash);
