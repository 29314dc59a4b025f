-- Statistics database of KorvexSvr, postgresql with partitioned log families.
-- Written by: korvex-demodata --print-schema postgresql-partitioned --database statistics
-- Edit tools/demodata/schema.cpp and regenerate (cmake --build <dir> --target korvex-demodata-schema).
-- Every statement is idempotent: existing tables and indexes are kept.
--
-- Each monthly log family is one parent table partitioned by range of EventTime (user_log_pay_months,
-- user_log_lobby_months, user_log_LingYuanGou_months, user_log_match_months); the monthly tables are
-- its partitions under their usual names (user_log_pay_2016_8 holds August 2016), so every statement
-- that names a month runs unchanged. user_log_pay_2015_11 is the pay family's partition of everything
-- before December 2015; user_log_match stays a table of its own (it also holds rows of August 2016).
-- The partitions of coming months are printed by
--   korvex-demodata --print-schema postgresql-partitioned --month-range 2027-01..2027-12
-- An old month leaves in one step: ALTER TABLE user_log_pay_months DETACH PARTITION user_log_pay_2016_1
-- (the table stays, outside the family) or DROP TABLE user_log_pay_2016_1. A statement that names a
-- month with no table fails, and the nightly payer count reads every pay month: see README.md.

CREATE EXTENSION IF NOT EXISTS citext;

-- PATINDEX(pattern, value) of SQL Server, for the product filters on Version.
CREATE OR REPLACE FUNCTION patindex(pattern text, value text) RETURNS integer
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE AS $$
DECLARE
  tail text := ltrim(pattern, '%');
BEGIN
  IF tail = pattern THEN
    RETURN CASE WHEN value ILIKE pattern ESCAPE '' THEN 1 ELSE 0 END;
  END IF;
  IF tail = '' THEN
    RETURN CASE WHEN value = '' THEN 0 ELSE 1 END;
  END IF;
  FOR i IN 1 .. length(value) LOOP
    IF substr(value, i) ILIKE tail ESCAPE '' THEN
      RETURN i;
    END IF;
  END LOOP;
  RETURN 0;
END
$$;

CREATE SEQUENCE IF NOT EXISTS user_log_pay_months_id_seq AS integer;
CREATE TABLE IF NOT EXISTS user_log_pay_months (
  ID            integer NOT NULL DEFAULT nextval('user_log_pay_months_id_seq'),
  EventTime     timestamp NOT NULL,
  EventType     citext,
  EventName     citext,
  EventState    citext,
  EventValue    citext,
  EventDescribe citext,
  UserId        citext,
  UserNick      citext,
  Phone         citext,
  Channel       citext,
  Version       citext,
  GoodsId       citext,
  GoodsName     citext,
  GoodsPrice    integer,
  IsFirst       integer,
  ChangeNum     integer,
  OrderId       citext,
  PRIMARY KEY (ID, EventTime)
) PARTITION BY RANGE (EventTime);
ALTER SEQUENCE user_log_pay_months_id_seq OWNED BY user_log_pay_months.ID;
CREATE INDEX IF NOT EXISTS IX_user_log_pay_months_EventTime ON user_log_pay_months (EventTime);
CREATE INDEX IF NOT EXISTS IX_user_log_pay_months_UserId ON user_log_pay_months (UserId);
CREATE TABLE IF NOT EXISTS user_log_pay_2015_11 PARTITION OF user_log_pay_months FOR VALUES FROM (MINVALUE) TO ('2015-12-01 00:00:00');

CREATE SEQUENCE IF NOT EXISTS user_log_lobby_months_id_seq AS integer;
CREATE TABLE IF NOT EXISTS user_log_lobby_months (
  ID            integer NOT NULL DEFAULT nextval('user_log_lobby_months_id_seq'),
  EventTime     timestamp NOT NULL,
  EventType     citext,
  EventName     citext,
  EventValue    citext,
  EventDescribe citext,
  UserId        citext,
  UserNick      citext,
  MacAddress    citext,
  Phone         citext,
  Channel       citext,
  Version       citext,
  PRIMARY KEY (ID, EventTime)
) PARTITION BY RANGE (EventTime);
ALTER SEQUENCE user_log_lobby_months_id_seq OWNED BY user_log_lobby_months.ID;
CREATE INDEX IF NOT EXISTS IX_user_log_lobby_months_EventTime ON user_log_lobby_months (EventTime);
CREATE INDEX IF NOT EXISTS IX_user_log_lobby_months_UserId ON user_log_lobby_months (UserId);

CREATE SEQUENCE IF NOT EXISTS user_log_LingYuanGou_months_id_seq AS integer;
CREATE TABLE IF NOT EXISTS user_log_LingYuanGou_months (
  ID         integer NOT NULL DEFAULT nextval('user_log_LingYuanGou_months_id_seq'),
  EventTime  timestamp NOT NULL,
  EventType  citext,
  EventName  citext,
  EventState citext,
  UserId     citext,
  UserNick   citext,
  Phone      citext,
  VipLevel   citext,
  Channel    citext,
  Version    citext,
  GoodsId    integer,
  GoodsName  citext,
  GoodsPrice integer,
  PRIMARY KEY (ID, EventTime)
) PARTITION BY RANGE (EventTime);
ALTER SEQUENCE user_log_LingYuanGou_months_id_seq OWNED BY user_log_LingYuanGou_months.ID;
CREATE INDEX IF NOT EXISTS IX_user_log_LingYuanGou_months_EventTime ON user_log_LingYuanGou_months (EventTime);
CREATE INDEX IF NOT EXISTS IX_user_log_LingYuanGou_months_UserId ON user_log_LingYuanGou_months (UserId);

CREATE SEQUENCE IF NOT EXISTS user_log_match_months_id_seq AS integer;
CREATE TABLE IF NOT EXISTS user_log_match_months (
  ID         integer NOT NULL DEFAULT nextval('user_log_match_months_id_seq'),
  EventTime  timestamp NOT NULL,
  EventType  citext,
  EventName  citext,
  EventValue citext,
  UserId     citext,
  UserNick   citext,
  Channel    citext,
  Version    citext,
  PRIMARY KEY (ID, EventTime)
) PARTITION BY RANGE (EventTime);
ALTER SEQUENCE user_log_match_months_id_seq OWNED BY user_log_match_months.ID;
CREATE INDEX IF NOT EXISTS IX_user_log_match_months_EventTime ON user_log_match_months (EventTime);
CREATE INDEX IF NOT EXISTS IX_user_log_match_months_UserId ON user_log_match_months (UserId);

CREATE TABLE IF NOT EXISTS user_log_match (
  ID         integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  EventTime  timestamp NOT NULL,
  EventType  citext,
  EventName  citext,
  EventValue citext,
  UserId     citext,
  UserNick   citext,
  Channel    citext,
  Version    citext
);
CREATE INDEX IF NOT EXISTS IX_user_log_match_EventTime ON user_log_match (EventTime);
CREATE INDEX IF NOT EXISTS IX_user_log_match_UserId ON user_log_match (UserId);

CREATE TABLE IF NOT EXISTS System_Info_Log (
  ID           integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  ServerName   citext NOT NULL,
  ServerNameCn citext,
  SystemInfo   citext,
  CreateTime   timestamp
);

CREATE TABLE IF NOT EXISTS xAccount_tab (
  ID         integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  Eth0Mac    citext,
  WifiMac    citext,
  DeviceID   citext,
  activeTime timestamp,
  activeDays integer,
  saving     integer
);
