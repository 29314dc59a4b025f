-- Statistics database of KorvexSvr, sqlserver.
-- Written by: korvex-demodata --print-schema sqlserver --database statistics
-- Edit tools/demodata/schema.cpp and regenerate (cmake --build <dir> --target korvex-demodata-schema);
-- the generator builds its SQLite files from the same description.
-- Every statement is idempotent: existing tables and indexes are kept.
--
-- Monthly log tables are written once with the placeholder {YYYY_M}: year, '_',
-- month without a leading zero (2016_8, 2016_12). Create the tables of one month with e.g.
--   sed 's/{YYYY_M}/2016_8/g' statistics-sqlserver.sql | <client>
-- (the fixed tables in the same script are kept when they exist).
-- Text compares without regard to case only under a case-insensitive collation: create the
-- database with one (CREATE DATABASE stats COLLATE Chinese_PRC_CI_AS, see README.md).

IF OBJECT_ID(N'user_log_pay_{YYYY_M}', N'U') IS NULL
CREATE TABLE user_log_pay_{YYYY_M} (
  ID            INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  EventTime     DATETIME NOT NULL,
  EventType     NVARCHAR(16) NULL,
  EventName     NVARCHAR(32) NULL,
  EventState    NVARCHAR(16) NULL,
  EventValue    NVARCHAR(128) NULL,
  EventDescribe NVARCHAR(128) NULL,
  UserId        NVARCHAR(32) NULL,
  UserNick      NVARCHAR(64) NULL,
  Phone         NVARCHAR(20) NULL,
  Channel       NVARCHAR(32) NULL,
  Version       NVARCHAR(64) NULL,
  GoodsId       NVARCHAR(16) NULL,
  GoodsName     NVARCHAR(64) NULL,
  GoodsPrice    INT NULL,
  IsFirst       INT NULL,
  ChangeNum     INT NULL,
  OrderId       NVARCHAR(64) NULL
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_user_log_pay_{YYYY_M}_EventTime' AND object_id = OBJECT_ID(N'user_log_pay_{YYYY_M}'))
CREATE INDEX IX_user_log_pay_{YYYY_M}_EventTime ON user_log_pay_{YYYY_M} (EventTime);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_user_log_pay_{YYYY_M}_UserId' AND object_id = OBJECT_ID(N'user_log_pay_{YYYY_M}'))
CREATE INDEX IX_user_log_pay_{YYYY_M}_UserId ON user_log_pay_{YYYY_M} (UserId);
GO

IF OBJECT_ID(N'user_log_pay_2015_11', N'U') IS NULL
CREATE TABLE user_log_pay_2015_11 (
  ID            INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  EventTime     DATETIME NOT NULL,
  EventType     NVARCHAR(16) NULL,
  EventName     NVARCHAR(32) NULL,
  EventState    NVARCHAR(16) NULL,
  EventValue    NVARCHAR(128) NULL,
  EventDescribe NVARCHAR(128) NULL,
  UserId        NVARCHAR(32) NULL,
  UserNick      NVARCHAR(64) NULL,
  Phone         NVARCHAR(20) NULL,
  Channel       NVARCHAR(32) NULL,
  Version       NVARCHAR(64) NULL,
  GoodsId       NVARCHAR(16) NULL,
  GoodsName     NVARCHAR(64) NULL,
  GoodsPrice    INT NULL,
  IsFirst       INT NULL,
  ChangeNum     INT NULL,
  OrderId       NVARCHAR(64) NULL
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_user_log_pay_2015_11_EventTime' AND object_id = OBJECT_ID(N'user_log_pay_2015_11'))
CREATE INDEX IX_user_log_pay_2015_11_EventTime ON user_log_pay_2015_11 (EventTime);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_user_log_pay_2015_11_UserId' AND object_id = OBJECT_ID(N'user_log_pay_2015_11'))
CREATE INDEX IX_user_log_pay_2015_11_UserId ON user_log_pay_2015_11 (UserId);
GO

IF OBJECT_ID(N'user_log_lobby_{YYYY_M}', N'U') IS NULL
CREATE TABLE user_log_lobby_{YYYY_M} (
  ID            INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  EventTime     DATETIME NOT NULL,
  EventType     NVARCHAR(16) NULL,
  EventName     NVARCHAR(32) NULL,
  EventValue    NVARCHAR(128) NULL,
  EventDescribe NVARCHAR(128) NULL,
  UserId        NVARCHAR(32) NULL,
  UserNick      NVARCHAR(64) NULL,
  MacAddress    NVARCHAR(32) NULL,
  Phone         NVARCHAR(20) NULL,
  Channel       NVARCHAR(32) NULL,
  Version       NVARCHAR(64) NULL
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_user_log_lobby_{YYYY_M}_EventTime' AND object_id = OBJECT_ID(N'user_log_lobby_{YYYY_M}'))
CREATE INDEX IX_user_log_lobby_{YYYY_M}_EventTime ON user_log_lobby_{YYYY_M} (EventTime);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_user_log_lobby_{YYYY_M}_UserId' AND object_id = OBJECT_ID(N'user_log_lobby_{YYYY_M}'))
CREATE INDEX IX_user_log_lobby_{YYYY_M}_UserId ON user_log_lobby_{YYYY_M} (UserId);
GO

IF OBJECT_ID(N'user_log_LingYuanGou_{YYYY_M}', N'U') IS NULL
CREATE TABLE user_log_LingYuanGou_{YYYY_M} (
  ID         INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  EventTime  DATETIME NOT NULL,
  EventType  NVARCHAR(16) NULL,
  EventName  NVARCHAR(32) NULL,
  EventState NVARCHAR(16) NULL,
  UserId     NVARCHAR(32) NULL,
  UserNick   NVARCHAR(64) NULL,
  Phone      NVARCHAR(20) NULL,
  VipLevel   NVARCHAR(8) NULL,
  Channel    NVARCHAR(32) NULL,
  Version    NVARCHAR(64) NULL,
  GoodsId    INT NULL,
  GoodsName  NVARCHAR(64) NULL,
  GoodsPrice INT NULL
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_user_log_LingYuanGou_{YYYY_M}_EventTime' AND object_id = OBJECT_ID(N'user_log_LingYuanGou_{YYYY_M}'))
CREATE INDEX IX_user_log_LingYuanGou_{YYYY_M}_EventTime ON user_log_LingYuanGou_{YYYY_M} (EventTime);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_user_log_LingYuanGou_{YYYY_M}_UserId' AND object_id = OBJECT_ID(N'user_log_LingYuanGou_{YYYY_M}'))
CREATE INDEX IX_user_log_LingYuanGou_{YYYY_M}_UserId ON user_log_LingYuanGou_{YYYY_M} (UserId);
GO

IF OBJECT_ID(N'user_log_match_{YYYY_M}', N'U') IS NULL
CREATE TABLE user_log_match_{YYYY_M} (
  ID         INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  EventTime  DATETIME NOT NULL,
  EventType  NVARCHAR(16) NULL,
  EventName  NVARCHAR(32) NULL,
  EventValue NVARCHAR(128) NULL,
  UserId     NVARCHAR(32) NULL,
  UserNick   NVARCHAR(64) NULL,
  Channel    NVARCHAR(32) NULL,
  Version    NVARCHAR(64) NULL
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_user_log_match_{YYYY_M}_EventTime' AND object_id = OBJECT_ID(N'user_log_match_{YYYY_M}'))
CREATE INDEX IX_user_log_match_{YYYY_M}_EventTime ON user_log_match_{YYYY_M} (EventTime);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_user_log_match_{YYYY_M}_UserId' AND object_id = OBJECT_ID(N'user_log_match_{YYYY_M}'))
CREATE INDEX IX_user_log_match_{YYYY_M}_UserId ON user_log_match_{YYYY_M} (UserId);
GO

IF OBJECT_ID(N'user_log_match', N'U') IS NULL
CREATE TABLE user_log_match (
  ID         INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  EventTime  DATETIME NOT NULL,
  EventType  NVARCHAR(16) NULL,
  EventName  NVARCHAR(32) NULL,
  EventValue NVARCHAR(128) NULL,
  UserId     NVARCHAR(32) NULL,
  UserNick   NVARCHAR(64) NULL,
  Channel    NVARCHAR(32) NULL,
  Version    NVARCHAR(64) NULL
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_user_log_match_EventTime' AND object_id = OBJECT_ID(N'user_log_match'))
CREATE INDEX IX_user_log_match_EventTime ON user_log_match (EventTime);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_user_log_match_UserId' AND object_id = OBJECT_ID(N'user_log_match'))
CREATE INDEX IX_user_log_match_UserId ON user_log_match (UserId);
GO

IF OBJECT_ID(N'System_Info_Log', N'U') IS NULL
CREATE TABLE System_Info_Log (
  ID           INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  ServerName   NVARCHAR(64) NOT NULL,
  ServerNameCn NVARCHAR(64) NULL,
  SystemInfo   NVARCHAR(512) NULL,
  CreateTime   DATETIME NULL
);
GO

IF OBJECT_ID(N'xAccount_tab', N'U') IS NULL
CREATE TABLE xAccount_tab (
  ID         INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  Eth0Mac    NVARCHAR(32) NULL,
  WifiMac    NVARCHAR(32) NULL,
  DeviceID   NVARCHAR(32) NULL,
  activeTime DATETIME NULL,
  activeDays INT NULL,
  saving     INT NULL
);
GO
