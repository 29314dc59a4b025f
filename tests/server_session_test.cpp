// The running server over real TCP: sessions and login, the version check
// byte for byte, framing errors, pipelining, the received queue limit and
// shutdown by signal. The dispatch rules themselves are tested in-process
// (dispatcher_test).
#include <signal.h>

#include <asio.hpp>

#include <gtest/gtest.h>

#include "proto/catalogue.h"
#include "proto/records.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"

using kxtest::ServerProcess;
using zelk::String;

namespace {

KX_CheckVersion_Reply checkVersion(kx::KorvexClient& c, const wchar_t* version) {
  KX_CheckVersion_Request req;
  req.m_strVersion = version;
  return c.call<KX_CheckVersion_Reply>(14, req);
}

KX_Login_Reply login(kx::KorvexClient& c, const wchar_t* account, const wchar_t* password) {
  KX_Login_Request req;
  req.m_strAccount = account;
  req.m_strPassword = password;
  return c.call<KX_Login_Reply>(13, req);
}

// The next reply envelope of any type.
CCmdKorvexReply nextReply(kx::KorvexClient& c) {
  CCmdKorvexReply r;
  c.receive(r);
  return r;
}

class ServerSession : public ::testing::Test {
 protected:
  void SetUp() override {
    kxtest::sqliteExec(server.path("office.db"),
                       "INSERT INTO backend_MemberManagement_ToolUser (Account, Password, RealName, Authority) VALUES "
                       "('low', 'pw', '低权限', '2'), ('  padded  ', 'pw', '留白', '5x');");
  }
  void startServer() { server.start(); }
  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  ServerProcess server;
};

TEST_F(ServerSession, VersionCheckAnswersTheWorkedExampleByteForByte) {
  server.writeFile("QueryCurrentVersion.xml", "<r><Version CurrentVersion=\"1.2\"/></r>");
  startServer();
  kx::KorvexClient c;
  server.connect(c, false);
  // length 36, id 0x100, zero address, empty account, type 14, "1.2"
  std::vector<uint8_t> request = {0x24, 0, 0, 0, 0x00, 0x01};
  request.insert(request.end(), 16, 0);
  for (uint8_t b : {0, 0, 0, 0, 0x0E, 0, 0, 0, 3, 0, 0, 0, 0x31, 0, 0x2E, 0, 0x32, 0}) request.push_back(b);
  c.sendRaw(request);
  kx::Frame f = c.receiveFrame();
  std::vector<uint8_t> expected(16, 0);
  for (uint8_t b : {0, 0, 0, 0, 0x0E, 0, 0, 0, 1, 3, 0, 0, 0, 0x31, 0, 0x2E, 0, 0x32, 0}) expected.push_back(b);
  EXPECT_EQ(f.m_iId, 0x100);
  EXPECT_EQ(f.m_vecBody, expected);
  // Letter case counts; an edited file answers at the next check.
  EXPECT_FALSE(checkVersion(c, L"1.2 ").m_bIsCurrent);
  server.writeFile("QueryCurrentVersion.xml", "<r><Version CurrentVersion=\"2.0-Beta\"/></r>");
  auto rep = checkVersion(c, L"2.0-beta");
  EXPECT_FALSE(rep.m_bIsCurrent);
  EXPECT_EQ(rep.m_strCurrentVersion, L"2.0-Beta");
}

TEST_F(ServerSession, LoginCases) {
  startServer();
  kx::KorvexClient c;
  server.connect(c, false);
  struct Case {
    const wchar_t* account;
    const wchar_t* password;
    bool success;
    const wchar_t* error;
    const wchar_t* authority;
  };
  const std::vector<Case> cases = {
      {L"tester", L"s3cret-pass", true, L"0", L"5"},
      {L"tester", L"S3cret-pass", false, L"帐号或密码错误！", L""},
      {L"Tester", L"s3cret-pass", false, L"帐号或密码错误！", L""},
      {L"low", L"pw", false, L"权限不足！", L"2"},
      // stored values are trimmed, typed ones are not; "5x" counts as 5
      {L"padded", L"pw", true, L"0", L"5x"},
      {L"padded ", L"pw", false, L"帐号或密码错误！", L""},
  };
  for (const Case& k : cases) {
    auto rep = login(c, k.account, k.password);
    EXPECT_EQ(rep.m_bSuccess, k.success) << zelk::toUtf8(k.account);
    EXPECT_EQ(rep.m_Error, k.error) << zelk::toUtf8(k.account);
    EXPECT_EQ(rep.m_strAuthority, k.authority) << zelk::toUtf8(k.account);
  }
  // A payload that ends at a field boundary is fine: the password stays empty.
  CCmdPackager shortLogin;
  shortLogin.writeText(L"tester");
  c.sendPayload(13, shortLogin.buffer());
  EXPECT_EQ(c.receiveRecord<KX_Login_Reply>(13).m_Error, L"帐号或密码错误！");
  EXPECT_EQ(server.settledLog().find("s3cret-pass"), std::string::npos) << "a password reached the log";
}

TEST_F(ServerSession, EveryTypeButLoginAndVersionNeedsALogin) {
  startServer();
  kx::KorvexClient c;
  server.connect(c, false);
  // The session belongs to the connection: which types a session answers is
  // tested in-process (dispatcher_test).
  EXPECT_EQ(c.call<KX_SelectChannel_Reply>(29, kx::NoRecord{}).m_Error, L"请先登录");
  ASSERT_TRUE(login(c, L"tester", L"s3cret-pass").m_bSuccess);
  auto channels = c.call<KX_SelectChannel_Reply>(29, kx::NoRecord{});
  EXPECT_EQ(channels.m_Error, L"0");
  EXPECT_FALSE(channels.m_vecChannel.empty());

  // A failed login logs the connection out again.
  EXPECT_FALSE(login(c, L"tester", L"wrong").m_bSuccess);
  EXPECT_EQ(c.call<KX_SelectChannel_Reply>(29, kx::NoRecord{}).m_Error, L"请先登录");

  // Another connection has its own session.
  kx::KorvexClient other;
  server.connect(other, false);
  EXPECT_EQ(other.call<KX_SelectChannel_Reply>(29, kx::NoRecord{}).m_Error, L"请先登录");
  EXPECT_TRUE(server.waitForLog("refused, not logged in"));
}

TEST_F(ServerSession, UnansweredTypesAndPipelinedOrder) {
  startServer();
  kx::KorvexClient c;
  server.connect(c);
  KX_Payment_Pay_Request minusOne;
  minusOne.m_strStartDate = L"-1";
  KX_CheckVersion_Request version;
  version.m_strVersion = L"1.0.0";
  // Sent back to back: outside the catalogue, no reply for "-1", product type, then three answered ones.
  c.send(9, kx::NoRecord{});
  c.send(36, kx::NoRecord{});
  c.send(-4, kx::NoRecord{});
  c.send(2, minusOne);
  c.send(1, KX_SendProductType{2});
  c.send(29, kx::NoRecord{});
  c.send(14, version);
  c.send(12, kx::NoRecord{});
  EXPECT_EQ(nextReply(c).m_type, 29);
  EXPECT_EQ(nextReply(c).m_type, 14);
  EXPECT_EQ(nextReply(c).m_type, 12);
}

TEST_F(ServerSession, FrameViolationsCloseTheConnectionWithOneWarning) {
  startServer();
  for (uint32_t length : {70000u, 65537u, 1u, 0u}) {
    kx::KorvexClient c;
    server.connect(c, false);
    std::vector<uint8_t> frame = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24), 0, 1};
    c.sendRaw(frame);
    EXPECT_THROW(c.receiveFrame(std::chrono::seconds(10)), kx::TransportError) << length;
    // One warning line per violation, naming the length.
    const std::string line = ": frame length " + std::to_string(length) + "; connection closed";
    ASSERT_TRUE(server.waitForLog(line)) << length;
    const std::string log = server.log();
    size_t lines = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << length;
    EXPECT_NE(log.find("[warning] protocol violation from 127.0.0.1:"), std::string::npos);
  }
  // The server still serves others.
  kx::KorvexClient ok;
  server.connect(ok, false);
  EXPECT_FALSE(checkVersion(ok, L"x").m_strCurrentVersion.empty());
  // Unknown command ids are read and ignored on a connection that stays open.
  ok.sendFrame(0x7777, {1, 2, 3});
  EXPECT_FALSE(checkVersion(ok, L"x").m_strCurrentVersion.empty());
}

TEST_F(ServerSession, AFullReceivedQueueDropsRequestsWithAWarning) {
  server.setIni("Database", "MaxOfRecvCmdQueue=0");
  startServer();
  kx::KorvexClient c;
  server.connect(c, false);
  KX_CheckVersion_Request req;
  c.send(14, req);
  EXPECT_TRUE(server.waitForLog("[AS]CMD:100被丢弃"));
  EXPECT_THROW(c.receiveFrame(std::chrono::milliseconds(500)), kx::TransportError);
}

TEST_F(ServerSession, LoginsAndChannelEditsWriteAnAuditLine) {
  startServer();
  kx::KorvexClient c;
  server.connect(c, false);
  KX_Login_Request wrong;
  wrong.m_strAccount = L"tester\nforged line";
  wrong.m_strPassword = L"not-the-password";
  EXPECT_FALSE(c.call<KX_Login_Reply>(13, wrong).m_bSuccess);
  server.connect(c);  // a second connection, logged in
  KX_HandleSelectChannel_Request add;
  add.m_iHandleType = 2;
  add.m_strChannel = L"v6-audit";
  c.call<KX_HandleSelectChannel_Reply>(30, add);
  ASSERT_TRUE(server.waitForLog("channel edit 2"));
  const std::string log = server.log();
  EXPECT_NE(log.find("login of account \"tester forged line\" from 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("refused (帐号或密码错误！)"), std::string::npos) << log;
  EXPECT_NE(log.find("login of account \"tester\" from 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("channel edit 2 (\"v6-audit\", old \"\") by account \"tester\" from 127.0.0.1"), std::string::npos)
      << log;
  // Never a password.
  EXPECT_EQ(log.find("not-the-password"), std::string::npos);
  EXPECT_EQ(log.find(kxtest::ServerProcess::kPassword), std::string::npos);
}

TEST_F(ServerSession, StartRemovesTheTemporariesOfCrashedSaves) {
  for (const char* name : {".QueryCondition.xml.tmpa1B2c3", ".QueryCondition.xml.tmpZZZZZZ", ".AsyData.xml.tmpq9w8e7",
                           ".QueryCurrentVersion.xml.tmpq9w8e7"})
    server.writeFile(name, "<cut");
  startServer();
  for (const char* name : {".QueryCondition.xml.tmpa1B2c3", ".QueryCondition.xml.tmpZZZZZZ", ".AsyData.xml.tmpq9w8e7"})
    EXPECT_FALSE(std::filesystem::exists(server.path(name))) << name;
  // Only the files the server rewrites have temporaries of its own.
  EXPECT_TRUE(std::filesystem::exists(server.path(".QueryCurrentVersion.xml.tmpq9w8e7")));
}

TEST_F(ServerSession, ARequestPastTheQueryTimeoutIsAnsweredAndTheNextOneServed) {
  // August's pay table counts to a billion before it gives its (no) rows.
  const std::string stats = server.path("statistics.db");
  kxtest::createPayTables(stats, {"user_log_pay_2016_9"});
  kxtest::insertPay(stats, {{"user_log_pay_2016_9", "2016-09-01 00:00:00", "Finish", "u6", "dangbei", 300}});
  kxtest::createEndlessPayView(stats, "user_log_pay_2016_8", "user_log_pay_2016_9");
  server.setIni("Database", "QueryTimeout=1");
  startServer();
  kx::KorvexClient heavy, light;
  server.connect(heavy);
  server.connect(light, false);
  KX_Payment_Pay_Request pay;
  pay.m_strStartDate = L"2016-08-01";
  pay.m_strEndDate = L"2016-08-31";
  heavy.send(2, pay);
  // Answered behind the statement, which the time-out ends.
  EXPECT_FALSE(checkVersion(light, L"1.0").m_strCurrentVersion.empty());
  const auto stopped = heavy.receiveRecord<KX_Payment_Pay_Reply>(2);
  EXPECT_NE(stopped.m_Error.find(L"Query timeout expired. The statement ran past QueryTimeout = 1 s and was stopped. "
                                 L"(request type 2)"),
            String::npos)
      << zelk::toUtf8(stopped.m_Error);
  // The same connection is served at once afterwards, from the table that answers.
  pay.m_strStartDate = L"2016-09-01";
  pay.m_strEndDate = L"2016-09-30";
  const auto next = heavy.call<KX_Payment_Pay_Reply>(2, pay);
  EXPECT_EQ(next.m_Error, L"0");
  EXPECT_EQ(next.m_iTotalMoney, 3);
}

TEST_F(ServerSession, AClientThatDoesNotReadIsCutOffAndOthersAreServed) {
  // Ten cards of 50,000 characters each: about a megabyte per reply.
  kxtest::sqliteExec(server.path("office.db"),
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
                     "INSERT INTO backend_xCard_tab (type, cardNum, activation, activeUserID, activeTime, headNum, seqId, "
                     "operator, operatTime, expiredTime) SELECT 'big', 'B' || i, '0', '', '', 'H1', 'BIG', "
                     "printf('%.50000c', 'x'), '2016-07-01 09:00:00', NULL FROM n;");
  server.setIni("Korvex Server", "MaxUnsentBytes=4000000");
  startServer();
  kx::KorvexClient deaf, other;
  server.connect(deaf);
  deaf.setReceiveBufferSize(64 * 1024);
  server.connect(other, false);
  // The others wait behind every request the deaf client queued: slow under a sanitizer.
  other.setTimeout(std::chrono::minutes(5));
  KX_CardQuery_Request big;
  big.m_strSeqId = L"BIG";
  // More replies than the socket buffers and the limit hold together; the client reads none.
  try {
    for (int i = 0; i < 16; ++i) deaf.send(31, big);
  } catch (const kx::TransportError&) {  // the server may have closed the connection already
  }
  ASSERT_TRUE(server.waitForLog("does not read its replies", 300000)) << server.log();
  EXPECT_NE(server.log().find("over the limit of 4000000; connection closed"), std::string::npos);
  EXPECT_FALSE(checkVersion(other, L"1.0").m_strCurrentVersion.empty());
  // A client that reads each reply before asking again is never cut off.
  kx::KorvexClient reader;
  server.connect(reader);
  reader.setTimeout(std::chrono::minutes(5));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reader.call<KX_CardQuery_Reply>(31, big).m_vecCardNum.size(), 10u);
  const std::string log = server.log();
  size_t cuts = 0;
  for (size_t at = log.find("does not read its replies"); at != std::string::npos; at = log.find("does not read", at + 1)) ++cuts;
  EXPECT_EQ(cuts, 1u);
}

TEST_F(ServerSession, SignalsShutTheServerDownInOrderWithExitCodeZero) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    ServerProcess s;
    s.start();
    kx::KorvexClient c;
    s.connect(c, false);
    EXPECT_EQ(s.stop(sig), 0) << sig;
    // One line when the shutdown begins, one when it is over.
    const std::string log = s.log();
    const size_t begins = log.find("Korvex Server shutting down"), ends = log.find("Korvex Server stopped (exit code 0)");
    EXPECT_NE(begins, std::string::npos) << sig << log;
    EXPECT_NE(ends, std::string::npos) << sig << log;
    EXPECT_LT(begins, ends) << sig;
  }
}

TEST_F(ServerSession, AServerThatCannotListenStopsInsteadOfRunningDeaf) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  server.usePort(taken.local_endpoint().port());
  server.launch();
  // Non-zero: it cannot serve, and systemd's Restart=on-failure tries again.
  EXPECT_EQ(server.waitForExit(), 1) << server.log();
  EXPECT_NE(server.log().find("the network system is not running; shutting down"), std::string::npos);
}

}  // namespace
