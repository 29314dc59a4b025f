-- Office database of KorvexSvr, sqlite.
-- Written by: korvex-demodata --print-schema sqlite --database office
-- Edit tools/demodata/schema.cpp and regenerate (cmake --build <dir> --target korvex-demodata-schema);
-- the generator builds its SQLite files from the same description.
-- Every statement is idempotent: existing tables and indexes are kept.

CREATE TABLE IF NOT EXISTS backend_MemberManagement_ToolUser (
  ID         INTEGER PRIMARY KEY,
  Account    TEXT NOT NULL,
  Password   TEXT,
  RealName   TEXT,
  Authority  TEXT,
  Department TEXT,
  CreateTime TEXT
);

CREATE TABLE IF NOT EXISTS backend_xCardBatch_tab (
  ID         INTEGER PRIMARY KEY,
  batchName  TEXT NOT NULL,
  headNum    TEXT NOT NULL,
  cardType   TEXT,
  cardCount  INTEGER,
  createTime TEXT,
  operator   TEXT,
  remark     TEXT
);

CREATE TABLE IF NOT EXISTS backend_xCard_tab (
  ID           INTEGER PRIMARY KEY,
  type         TEXT,
  cardNum      TEXT,
  activation   INTEGER,
  activeUserID TEXT,
  activeTime   TEXT,
  headNum      TEXT,
  seqId        TEXT,
  operator     TEXT,
  operatTime   TEXT,
  expiredTime  TEXT
);
CREATE INDEX IF NOT EXISTS IX_backend_xCard_tab_cardNum ON backend_xCard_tab (cardNum);
CREATE INDEX IF NOT EXISTS IX_backend_xCard_tab_headNum ON backend_xCard_tab (headNum);
CREATE INDEX IF NOT EXISTS IX_backend_xCard_tab_activeUserID ON backend_xCard_tab (activeUserID);
