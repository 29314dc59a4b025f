-- Office database of KorvexSvr, sqlserver.
-- Written by: korvex-demodata --print-schema sqlserver --database office
-- Edit tools/demodata/schema.cpp and regenerate (cmake --build <dir> --target korvex-demodata-schema);
-- the generator builds its SQLite files from the same description.
-- Every statement is idempotent: existing tables and indexes are kept.
-- Text compares without regard to case only under a case-insensitive collation: create the
-- database with one (CREATE DATABASE stats COLLATE Chinese_PRC_CI_AS, see README.md).

IF OBJECT_ID(N'backend_MemberManagement_ToolUser', N'U') IS NULL
CREATE TABLE backend_MemberManagement_ToolUser (
  ID         INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  Account    NVARCHAR(32) NOT NULL,
  Password   NVARCHAR(128) NULL,
  RealName   NVARCHAR(64) NULL,
  Authority  NVARCHAR(8) NULL,
  Department NVARCHAR(64) NULL,
  CreateTime DATETIME NULL
);
GO

IF OBJECT_ID(N'backend_xCardBatch_tab', N'U') IS NULL
CREATE TABLE backend_xCardBatch_tab (
  ID         INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  batchName  NVARCHAR(64) NOT NULL,
  headNum    NVARCHAR(16) NOT NULL,
  cardType   NVARCHAR(32) NULL,
  cardCount  INT NULL,
  createTime DATETIME NULL,
  operator   NVARCHAR(32) NULL,
  remark     NVARCHAR(128) NULL
);
GO

IF OBJECT_ID(N'backend_xCard_tab', N'U') IS NULL
CREATE TABLE backend_xCard_tab (
  ID           INT IDENTITY(1,1) NOT NULL PRIMARY KEY,
  type         NVARCHAR(32) NULL,
  cardNum      NVARCHAR(32) NULL,
  activation   INT NULL,
  activeUserID NVARCHAR(32) NULL,
  activeTime   DATETIME NULL,
  headNum      NVARCHAR(16) NULL,
  seqId        NVARCHAR(16) NULL,
  operator     NVARCHAR(32) NULL,
  operatTime   DATETIME NULL,
  expiredTime  DATETIME NULL
);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_backend_xCard_tab_cardNum' AND object_id = OBJECT_ID(N'backend_xCard_tab'))
CREATE INDEX IX_backend_xCard_tab_cardNum ON backend_xCard_tab (cardNum);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_backend_xCard_tab_headNum' AND object_id = OBJECT_ID(N'backend_xCard_tab'))
CREATE INDEX IX_backend_xCard_tab_headNum ON backend_xCard_tab (headNum);
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_backend_xCard_tab_activeUserID' AND object_id = OBJECT_ID(N'backend_xCard_tab'))
CREATE INDEX IX_backend_xCard_tab_activeUserID ON backend_xCard_tab (activeUserID);
GO
