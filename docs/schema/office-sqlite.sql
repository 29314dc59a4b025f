-- Office database of KorvexSvr, sqlite.
-- Written by: korvex-demodata --print-schema sqlite --database office
-- Edit tools/demodata/schema.cpp and regenerate (cmake --build <dir> --target korvex-demodata-schema);
-- the generator builds its SQLite files from the same description.
-- Every statement is idempotent: existing tables and indexes are kept.

CREATE TABLE IF NOT EXISTS backend_MemberManagement_ToolUser (
  ID         INTEGER PRIMARY KEY,
  Account    TEXT COLLATE NOCASE NOT NULL,
  Password   TEXT COLLATE NOCASE,
  RealName   TEXT COLLATE NOCASE,
  Authority  TEXT COLLATE NOCASE,
  Department TEXT COLLATE NOCASE,
  CreateTime TEXT
);

CREATE TABLE IF NOT EXISTS backend_xCardBatch_tab (
  ID         INTEGER PRIMARY KEY,
  batchName  TEXT COLLATE NOCASE NOT NULL,
  headNum    TEXT COLLATE NOCASE NOT NULL,
  cardType   TEXT COLLATE NOCASE,
  cardCount  INTEGER,
  createTime TEXT,
  operator   TEXT COLLATE NOCASE,
  remark     TEXT COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS backend_xCard_tab (
  ID           INTEGER PRIMARY KEY,
  type         TEXT COLLATE NOCASE,
  cardNum      TEXT COLLATE NOCASE,
  activation   INTEGER,
  activeUserID TEXT COLLATE NOCASE,
  activeTime   TEXT,
  headNum      TEXT COLLATE NOCASE,
  seqId        TEXT COLLATE NOCASE,
  operator     TEXT COLLATE NOCASE,
  operatTime   TEXT,
  expiredTime  TEXT
);
CREATE INDEX IF NOT EXISTS IX_backend_xCard_tab_cardNum ON backend_xCard_tab (cardNum);
CREATE INDEX IF NOT EXISTS IX_backend_xCard_tab_headNum ON backend_xCard_tab (headNum);
CREATE INDEX IF NOT EXISTS IX_backend_xCard_tab_activeUserID ON backend_xCard_tab (activeUserID);
