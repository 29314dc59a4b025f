// Data Link files: their encodings and comment lines, the init string, and
// what each provider turns into; opening through a file that cannot be
// used fails with a log line that never shows the file's credentials.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "db/ado/ado_database.h"
#include "db/ado/datalink.h"
#include "framework/zelk_system.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"

using zelk::String;
using zelk::ado::ClientFailure;
using zelk::ado::DataLink;

namespace {

using kxtest::utf16le;

// Each case hands over raw file bytes, so decoding and the choice of line are checked together. In
// the blank-lines case the scan passes two blank lines, an indented comment, the section and one
// more blank line, then trims the Provider line at both ends; the later x=y line must not be
// joined on. Input without a usable line gives an empty string, not an error.
TEST(DataLinkFile, InitStringIsTheFirstLineThatIsNoSectionOrComment) {
  struct Case {
    const char* name;
    std::string bytes;
    const wchar_t* expected;
  };
  const std::vector<Case> cases = {
      {"utf-16 as Windows writes it",
       utf16le(u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
               u"Provider=SQLOLEDB.1;Password=p;User ID=sa;Initial Catalog=统计;Data Source=db1\r\n"),
       L"Provider=SQLOLEDB.1;Password=p;User ID=sa;Initial Catalog=统计;Data Source=db1"},
      {"utf-8 with bom", "\xEF\xBB\xBF[oledb]\n;comment\nProvider=SQLite;Data Source=a.db\n",
       L"Provider=SQLite;Data Source=a.db"},
      {"utf-8, blank lines and indented comment", "\n  \n   ; note\n[oledb]\n\n  Provider=SQLite;Data Source=b.db  \nx=y\n",
       L"Provider=SQLite;Data Source=b.db"},
      {"no trailing line end", "Provider=SQLite;Data Source=c.db", L"Provider=SQLite;Data Source=c.db"},
      {"only comments", "[oledb]\r\n; nothing\r\n", L""},
      {"empty", "", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(zelk::ado::initStringOfFile(c.bytes), String(c.expected)) << c.name;
}

TEST(DataLinkFile, InitStringPairsHonourQuotesAndIgnoreKeyCase) {
  const auto pairs = zelk::ado::parseInitString(
      L" Provider = SQLOLEDB ;Password=\"a;b\"\"c\";User ID='o''neil' ; Data Source=host,1433;;junk;Driver={x}}y};Empty=");
  // Six pairs come out of eight segments: the empty one between the two semicolons is dropped, and
  // so is junk, which has no equals sign. The semicolon inside the quoted password starts no new
  // segment.
  ASSERT_EQ(pairs.size(), 6u);
  const std::vector<std::pair<const wchar_t*, const wchar_t*>> expected = {
      {L"provider", L"SQLOLEDB"}, {L"PASSWORD", L"a;b\"c"}, {L"user id", L"o'neil"},
      {L"Data Source", L"host,1433"}, {L"driver", L"x}y"}, {L"empty", L""}};
  for (const auto& [key, value] : expected) {
    // A null pointer means the key is absent, while Empty= yields a pointer to an empty string, so
    // the two can be told apart.
    const String* v = zelk::ado::findInitValue(pairs, key);
    ASSERT_NE(v, nullptr) << zelk::toUtf8(key);
    EXPECT_EQ(*v, String(value)) << zelk::toUtf8(key);
  }
  EXPECT_EQ(zelk::ado::findInitValue(pairs, L"Initial Catalog"), nullptr);
}

TEST(DataLinkFile, EachProviderNamesItsClient) {
  struct Case {
    const wchar_t* init;
    DataLink::Kind kind;
    const char* sqlitePath;
    const wchar_t* odbc;
  };
  const std::vector<Case> cases = {
      {L"Provider=SQLite;Data Source=stats.db", DataLink::Kind::SQLite, "/srv/korvex/stats.db", L""},
      {L"provider=sqlite;data source=sub/stats.db", DataLink::Kind::SQLite, "/srv/korvex/sub/stats.db", L""},
      {L"Provider=SQLite;Data Source=/var/db/stats.db", DataLink::Kind::SQLite, "/var/db/stats.db", L""},
      {L"Provider=SQLOLEDB.1;Persist Security Info=True;User ID=sa;Password=pw;Initial Catalog=KorvexLog;"
       L"Data Source=10.0.0.5,1433",
       DataLink::Kind::Odbc, "",
       L"Driver={FreeTDS};Server=10.0.0.5;Port=1433;Database=KorvexLog;UID=sa;PWD=pw;TDS_Version=7.4;"},
      {L"Provider=SQLNCLI11;Data Source=tcp:db.local;Initial Catalog=Office;User ID=u;Password=a;b", DataLink::Kind::Odbc,
       "", L"Driver={FreeTDS};Server=db.local;Database=Office;UID=u;PWD=a;TDS_Version=7.4;"},
      {L"Provider=SQLNCLI11;Data Source=db;User ID=u;Password=\"p;w{}\"", DataLink::Kind::Odbc, "",
       L"Driver={FreeTDS};Server=db;UID=u;PWD={p;w{}}};TDS_Version=7.4;"},
      {L"Provider=MSOLEDBSQL19;Driver={ODBC Driver 18 for SQL Server};Data Source=db,1500;Initial Catalog=X",
       DataLink::Kind::Odbc, "", L"Driver={ODBC Driver 18 for SQL Server};Server=db,1500;Database=X;"},
      {L"Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Database=k;Uid=u;Pwd={a;b}",
       DataLink::Kind::Odbc, "",
       L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Database=k;Uid=u;Pwd={a;b};UseDeclareFetch=1;Fetch=10000;"},
      // psqlODBC fetches through a cursor unless the init string says otherwise.
      {L"Driver={PostgreSQL Unicode};Provider=MSDASQL.1;Server=h", DataLink::Kind::Odbc, "",
       L"Driver={PostgreSQL Unicode};Server=h;UseDeclareFetch=1;Fetch=10000;"},
      {L"Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=h;usedeclarefetch=0", DataLink::Kind::Odbc, "",
       L"Driver={PostgreSQL Unicode};Server=h;usedeclarefetch=0"},
      {L"Provider=MSDASQL;Driver={PostgreSQL ANSI};Server=h;Fetch=500;", DataLink::Kind::Odbc, "",
       L"Driver={PostgreSQL ANSI};Server=h;Fetch=500;UseDeclareFetch=1;"},
      {L"Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"DSN=stats;UID=u;PWD=p\"", DataLink::Kind::Odbc,
       "", L"DSN=stats;UID=u;PWD=p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zelk::toUtf8(c.init));
    // The second argument is the folder a relative SQLite path is joined to: sub/stats.db becomes
    // /srv/korvex/sub/stats.db, while /var/db/stats.db is kept. The field that does not belong to
    // the kind must stay empty.
    const DataLink link = zelk::ado::dataLinkFromInitString(c.init, "/srv/korvex");
    EXPECT_EQ(link.kind, c.kind);
    EXPECT_EQ(link.sqlitePath, c.sqlitePath);
    EXPECT_EQ(link.odbcConnection, String(c.odbc));
  }
}

TEST(DataLinkFile, UnknownOrIncompleteProvidersAreRefused) {
  struct Case {
    const wchar_t* init;
    const wchar_t* expected;
  };
  // The provider message quotes a key and no value, because a badly separated string can carry the
  // password inside what parses as the provider. A string with no equals sign has no key and
  // reports none. SQLite is a known provider, so its missing Data Source gets a message of its
  // own.
  const std::vector<Case> cases = {
      {L"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb",
       L"Provider cannot be found. It may not be properly installed. first key: Provider"},
      {L"Data Source=x.db", L"Provider cannot be found. It may not be properly installed. first key: Data Source"},
      // Blanks for separators: the provider's value runs on over the credentials.
      {L"Provider=Bogus Pwd=hunter2 Uid=sa", L"Provider cannot be found. It may not be properly installed. first key: Provider"},
      {L"Bogus hunter2", L"Provider cannot be found. It may not be properly installed. first key: none"},
      {L"User ID=sa;Password=hunter2", L"Provider cannot be found. It may not be properly installed. first key: User ID"},
      {L"Provider=SQLite", L"Data Link file names no database: Provider=SQLite without Data Source"},
  };
  for (const Case& c : cases) {
    try {
      zelk::ado::dataLinkFromInitString(c.init, "/srv");
      // Reached only when nothing was thrown; without it a string that is wrongly accepted would
      // pass in silence.
      ADD_FAILURE() << "accepted " << zelk::toUtf8(c.init);
    } catch (const ClientFailure& f) {
      EXPECT_EQ(f.error().text(), String(c.expected));
    }
  }
}

class DataLinkOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port of ours that refuses connections: bound, never listening.
    m_deadSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // sin_port is still zero from the brace initialiser, so the system picks a free port. The
    // socket stays open until TearDown, which keeps that port number taken while the test connects
    // to it.
    ASSERT_EQ(bind(m_deadSocket, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(m_deadSocket, reinterpret_cast<sockaddr*>(&a), &len), 0);
    m_deadPort = ntohs(a.sin_port);
  }
  // gtest runs TearDown even after a failed ASSERT in SetUp, so the check covers a socket that was
  // never opened.
  void TearDown() override { if (m_deadSocket >= 0) ::close(m_deadSocket); }
  std::string write(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned. Binary mode keeps line ends as given.
    std::ofstream(m_dir.file(name), std::ios::binary) << bytes;
    return m_dir.file(name);
  }
  String fileName(const std::string& path) { return L"File Name=" + zelk::StringHelper::utf8ToWide(path); }

  kxtest::TempDir m_dir{"korvex_datalink"};
  kxtest::LogCapture m_log;
  int m_deadSocket = -1;
  uint16_t m_deadPort = 0;
};

TEST_F(DataLinkOpen, UnusableFilesFailTheOpenWithOneLineAndNoSecrets) {
  struct Case {
    const char* name;
    std::string content;  // empty: the file does not exist
    // Looked for anywhere in the line, not only at its end, since a path or driver text may follow
    // it.
    const wchar_t* expectedTail;
  };
  const std::vector<Case> cases = {
      {"missing.udl", "", L"Data Link file cannot be read: "},
      {"empty.udl", "[oledb]\r\n; nothing here\r\n", L"Data Link file holds no connection string: "},
      {"jet.udl", "[oledb]\nProvider=Microsoft.Jet.OLEDB.4.0;Password=hunter2;Data Source=x\n",
       L"Provider cannot be found. It may not be properly installed. first key: Provider"},
      {"blanks.udl", "[oledb]\nProvider=Bogus Pwd=hunter2 Uid=sa\n",
       L"Provider cannot be found. It may not be properly installed. first key: Provider"},
      {"nodb.udl", "Provider=SQLite;Data Source=absent.db;Password=hunter2\n", L"unable to open database file: "},
      // A server that is not there: the driver's own error, without the password.
      {"tds.udl",
       "Provider=SQLOLEDB.1;Data Source=127.0.0.1," + std::to_string(m_deadPort) +
           ";User ID=sa;Password=hunter2;Initial Catalog=x\n",
       L"SQLSTATE 08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty content leaves the file unwritten, so the path names nothing. That is why empty.udl
    // holds a section and a comment instead of zero bytes.
    const std::string path = c.content.empty() ? m_dir.file(c.name).string() : write(c.name, c.content);
    m_log.clear();
    zelk::AdoDatabase db(zelk::currentThreadId());
    // A connection string with more than the file: only the file is ever logged.
    EXPECT_FALSE(db.open(fileName(path) + L";Password=hunter2"));
    const std::vector<String> errors = m_log.errors();
    // An ASSERT, because errors[0] is read below. The count belongs to this case alone, as the log
    // was cleared just before the open.
    ASSERT_EQ(errors.size(), 1u);
    // Built from the file name without the password that the open call appends, so a log line
    // echoing the whole connection string would already fail this comparison.
    const String prefix = L"_Connection.Open(" + fileName(path) + L"): ";
    EXPECT_EQ(errors[0].substr(0, prefix.size()), prefix) << zelk::toUtf8(errors[0]);
    EXPECT_TRUE(errors[0].contains(c.expectedTail)) << zelk::toUtf8(errors[0]);
    EXPECT_FALSE(errors[0].contains(L"hunter2")) << zelk::toUtf8(errors[0]);
    EXPECT_TRUE(db.isInvalid());
  }
  // Opening never creates the database it names.
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("absent.db")));
}

}  // namespace
