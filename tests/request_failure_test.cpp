// A failure that no query expects (memory running out, a client library
// throwing what it should not) fails only the request that met it: the
// request is answered with an error text and one error line, and the next
// request is served.
#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <stdexcept>

#include "datafiles/data_files.h"
#include "db/korvex_query_from_db.h"
#include "db/official_db.h"
#include "dispatch/dispatcher.h"
#include "framework/zelk_service.h"
#include "framework/zelk_system.h"
#include "proto/catalogue.h"
#include "proto/record_codec.h"
#include "tests/support/log_capture.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"

namespace {

using zelk::String;

class RequestFailure : public ::testing::Test {
 protected:
  RequestFailure() {
    zelk::setExecutableFolderForTesting(m_dir.path().string());
    const std::string stats = m_dir.file("stats.db").string();
    kxtest::createPayTables(stats, {"user_log_pay_2016_8"});
    kxtest::insertPay(stats, {{"user_log_pay_2016_8", "2016-08-02 10:00:00", "Finish", "u1", "dangbei", 600}});
    std::ofstream(m_dir.file("stats.udl")) << "[oledb]\nProvider=SQLite;Data Source=stats.db\n";
    m_settings.dataLinkFile = zelk::StringHelper::utf8ToWide(m_dir.file("stats.udl").string());
    m_stats.emplace(zelk::currentThreadId(), m_settings);
    m_office.emplace(zelk::currentThreadId(), m_settings);
    m_stats->tick();
    m_session.m_bLoggedIn = true;
  }
  ~RequestFailure() override {
    zelk::setExecutableFolderForTesting("");
  }

  KX_Payment_Pay_Reply pay() {
    KX_Payment_Pay_Request req;
    req.m_strStartDate = L"2016-08-01";
    req.m_strEndDate = L"2016-08-31";
    CCmdKorvexRequest request;
    request.m_type = 2;
    kx::packRecord(req, request.m_payload);
    m_replies.clear();
    const DispatchServices services{*m_stats, *m_office, m_files,
                                    [this](const zelk::Handle_T<CCommandSocket>&, const zelk::SharedPtr<CCmdKorvexReply>& r) {
                                      m_replies.push_back(r->m_payload.buffer());
                                    },
                                    [] { return int64_t(1470000000); }};
    DispatchRequest(services, request, {}, m_session);
    EXPECT_EQ(m_replies.size(), 1u);
    KX_Payment_Pay_Reply reply;
    if (!m_replies.empty()) {
      PackReader in(m_replies.front());
      EXPECT_EQ(kx::unpackRecord(in, reply), kx::ReadStatus::Complete);
    }
    return reply;
  }

  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  kxtest::TempDir m_dir{"failure"};
  kx::DatabaseSettings m_settings;
  std::optional<Korvex_QueryFromDB> m_stats;
  std::optional<OfficialDB> m_office;
  Korvex_DataFiles m_files;
  Korvex_Session m_session;
  std::vector<std::vector<uint8_t>> m_replies;
};

TEST_F(RequestFailure, AnUnexpectedExceptionAnswersThatRequestAloneWithAnError) {
  // Memory running out in the client is that statement's failure; any
  // other exception reaches the dispatcher, which answers for the request.
  struct Case {
    const char* name;
    std::function<void()> raise;
    String error;      // the start of the reply's m_Error
    String errorLine;  // the start of the last error line
  };
  const Case cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, L"_Connection.Execute('SELECT ", L"Read_Payment_Pay, "},
      {"a standard exception", [] { throw std::length_error("vector::reserve"); }, kRequestFailed,
       L"request of type 2 from ? failed: vector::reserve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::LogCapture log;
    m_stats->setFaultHook([&](const String& sql) {
      if (sql.find(L"user_log_pay_2016_8") != String::npos) c.raise();
      return zelk::AdoFault::None;
    });
    const auto failed = pay();
    EXPECT_TRUE(failed.m_Error.starts_with(c.error)) << zelk::toUtf8(failed.m_Error);
    EXPECT_TRUE(failed.m_vecUserId.empty());
    const auto errors = log.texts(zelk::LogLevel::Error);
    ASSERT_FALSE(errors.empty());
    EXPECT_TRUE(errors.back().starts_with(c.errorLine)) << zelk::toUtf8(errors.back());
    EXPECT_EQ(log.texts(zelk::LogLevel::Warning).back().substr(0, 5), L"结束查询：") << "the request still ends";

    // The same connection's next request is served as usual.
    m_stats->setFaultHook(nullptr);
    const auto next = pay();
    EXPECT_EQ(next.m_Error, L"0");
    EXPECT_EQ(next.m_iTotalMoney, 6);
  }
}

}  // namespace
