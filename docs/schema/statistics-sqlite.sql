-- Statistics database of KorvexSvr, sqlite.
-- Written by: korvex-demodata --print-schema sqlite --database statistics
-- Edit tools/demodata/schema.cpp and regenerate (cmake --build <dir> --target korvex-demodata-schema);
-- the generator builds its SQLite files from the same description.
-- Every statement is idempotent: existing tables and indexes are kept.
--
-- Monthly log tables are written once with the placeholder {YYYY_M}: year, '_',
-- month without a leading zero (2016_8, 2016_12). Create the tables of one month with e.g.
--   sed 's/{YYYY_M}/2016_8/g' statistics-sqlite.sql | <client>
-- (the fixed tables in the same script are kept when they exist).

CREATE TABLE IF NOT EXISTS user_log_pay_{YYYY_M} (
  ID            INTEGER PRIMARY KEY,
  EventTime     TEXT NOT NULL,
  EventType     TEXT COLLATE NOCASE,
  EventName     TEXT COLLATE NOCASE,
  EventState    TEXT COLLATE NOCASE,
  EventValue    TEXT COLLATE NOCASE,
  EventDescribe TEXT COLLATE NOCASE,
  UserId        TEXT COLLATE NOCASE,
  UserNick      TEXT COLLATE NOCASE,
  Phone         TEXT COLLATE NOCASE,
  Channel       TEXT COLLATE NOCASE,
  Version       TEXT COLLATE NOCASE,
  GoodsId       TEXT COLLATE NOCASE,
  GoodsName     TEXT COLLATE NOCASE,
  GoodsPrice    INTEGER,
  IsFirst       INTEGER,
  ChangeNum     INTEGER,
  OrderId       TEXT COLLATE NOCASE
);
CREATE INDEX IF NOT EXISTS IX_user_log_pay_{YYYY_M}_EventTime ON user_log_pay_{YYYY_M} (EventTime);
CREATE INDEX IF NOT EXISTS IX_user_log_pay_{YYYY_M}_UserId ON user_log_pay_{YYYY_M} (UserId);

CREATE TABLE IF NOT EXISTS user_log_pay_2015_11 (
  ID            INTEGER PRIMARY KEY,
  EventTime     TEXT NOT NULL,
  EventType     TEXT COLLATE NOCASE,
  EventName     TEXT COLLATE NOCASE,
  EventState    TEXT COLLATE NOCASE,
  EventValue    TEXT COLLATE NOCASE,
  EventDescribe TEXT COLLATE NOCASE,
  UserId        TEXT COLLATE NOCASE,
  UserNick      TEXT COLLATE NOCASE,
  Phone         TEXT COLLATE NOCASE,
  Channel       TEXT COLLATE NOCASE,
  Version       TEXT COLLATE NOCASE,
  GoodsId       TEXT COLLATE NOCASE,
  GoodsName     TEXT COLLATE NOCASE,
  GoodsPrice    INTEGER,
  IsFirst       INTEGER,
  ChangeNum     INTEGER,
  OrderId       TEXT COLLATE NOCASE
);
CREATE INDEX IF NOT EXISTS IX_user_log_pay_2015_11_EventTime ON user_log_pay_2015_11 (EventTime);
CREATE INDEX IF NOT EXISTS IX_user_log_pay_2015_11_UserId ON user_log_pay_2015_11 (UserId);

CREATE TABLE IF NOT EXISTS user_log_lobby_{YYYY_M} (
  ID            INTEGER PRIMARY KEY,
  EventTime     TEXT NOT NULL,
  EventType     TEXT COLLATE NOCASE,
  EventName     TEXT COLLATE NOCASE,
  EventValue    TEXT COLLATE NOCASE,
  EventDescribe TEXT COLLATE NOCASE,
  UserId        TEXT COLLATE NOCASE,
  UserNick      TEXT COLLATE NOCASE,
  MacAddress    TEXT COLLATE NOCASE,
  Phone         TEXT COLLATE NOCASE,
  Channel       TEXT COLLATE NOCASE,
  Version       TEXT COLLATE NOCASE
);
CREATE INDEX IF NOT EXISTS IX_user_log_lobby_{YYYY_M}_EventTime ON user_log_lobby_{YYYY_M} (EventTime);
CREATE INDEX IF NOT EXISTS IX_user_log_lobby_{YYYY_M}_UserId ON user_log_lobby_{YYYY_M} (UserId);

CREATE TABLE IF NOT EXISTS user_log_LingYuanGou_{YYYY_M} (
  ID         INTEGER PRIMARY KEY,
  EventTime  TEXT NOT NULL,
  EventType  TEXT COLLATE NOCASE,
  EventName  TEXT COLLATE NOCASE,
  EventState TEXT COLLATE NOCASE,
  UserId     TEXT COLLATE NOCASE,
  UserNick   TEXT COLLATE NOCASE,
  Phone      TEXT COLLATE NOCASE,
  VipLevel   TEXT COLLATE NOCASE,
  Channel    TEXT COLLATE NOCASE,
  Version    TEXT COLLATE NOCASE,
  GoodsId    INTEGER,
  GoodsName  TEXT COLLATE NOCASE,
  GoodsPrice INTEGER
);
CREATE INDEX IF NOT EXISTS IX_user_log_LingYuanGou_{YYYY_M}_EventTime ON user_log_LingYuanGou_{YYYY_M} (EventTime);
CREATE INDEX IF NOT EXISTS IX_user_log_LingYuanGou_{YYYY_M}_UserId ON user_log_LingYuanGou_{YYYY_M} (UserId);

CREATE TABLE IF NOT EXISTS user_log_match_{YYYY_M} (
  ID         INTEGER PRIMARY KEY,
  EventTime  TEXT NOT NULL,
  EventType  TEXT COLLATE NOCASE,
  EventName  TEXT COLLATE NOCASE,
  EventValue TEXT COLLATE NOCASE,
  UserId     TEXT COLLATE NOCASE,
  UserNick   TEXT COLLATE NOCASE,
  Channel    TEXT COLLATE NOCASE,
  Version    TEXT COLLATE NOCASE
);
CREATE INDEX IF NOT EXISTS IX_user_log_match_{YYYY_M}_EventTime ON user_log_match_{YYYY_M} (EventTime);
CREATE INDEX IF NOT EXISTS IX_user_log_match_{YYYY_M}_UserId ON user_log_match_{YYYY_M} (UserId);

CREATE TABLE IF NOT EXISTS user_log_match (
  ID         INTEGER PRIMARY KEY,
  EventTime  TEXT NOT NULL,
  EventType  TEXT COLLATE NOCASE,
  EventName  TEXT COLLATE NOCASE,
  EventValue TEXT COLLATE NOCASE,
  UserId     TEXT COLLATE NOCASE,
  UserNick   TEXT COLLATE NOCASE,
  Channel    TEXT COLLATE NOCASE,
  Version    TEXT COLLATE NOCASE
);
CREATE INDEX IF NOT EXISTS IX_user_log_match_EventTime ON user_log_match (EventTime);
CREATE INDEX IF NOT EXISTS IX_user_log_match_UserId ON user_log_match (UserId);

CREATE TABLE IF NOT EXISTS System_Info_Log (
  ID           INTEGER PRIMARY KEY,
  ServerName   TEXT COLLATE NOCASE NOT NULL,
  ServerNameCn TEXT COLLATE NOCASE,
  SystemInfo   TEXT COLLATE NOCASE,
  CreateTime   TEXT
);

CREATE TABLE IF NOT EXISTS xAccount_tab (
  ID         INTEGER PRIMARY KEY,
  Eth0Mac    TEXT COLLATE NOCASE,
  WifiMac    TEXT COLLATE NOCASE,
  DeviceID   TEXT COLLATE NOCASE,
  activeTime TEXT,
  activeDays INTEGER,
  saving     INTEGER
);
