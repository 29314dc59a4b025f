// korvex-query: its argument and output helpers, and the program itself
// against a scripted server on loopback (login, replies, exit status).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "proto/catalogue.h"
#include "tools/client/record_json.h"
#include "framework/cmd_envelope.h"
#include "tools/client/client_fields.h"
#include "tools/client/field_help.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/client/korvex_client.h"

// POSIX leaves the declaration of environ to the program. KorvexQuery::run walks it to build the
// child's environment.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
TEST(ClientArgs, SplitsOwnOptionsFromRecordFields) {
  // Twelve words, the count passed to splitArgs below. They mix both spellings of a value,
  // "--name=value" and "--name value", for the client's own options as well as for record fields.
  const char* argv[] = {"korvex-query", "--port", "9000", "days-online",  "--m_strStartDate", "-1",
                        "--m_iDays=7",  "--json", "{}",   "--format=csv", "--m_strChannel",   "--host"};
  kx::client::SplitArgs split = kx::client::splitArgs(12, argv);
  // Own options keep their order and spelling, so "--format=csv" stays one word for the option
  // parser that follows. A field is taken apart into name and value, as "--m_iDays=7" becomes
  // m_iDays and 7.
  EXPECT_EQ(split.m_vecOwn, (std::vector<std::string>{"korvex-query", "--port", "9000", "days-online", "--json", "{}",
                                                      "--format=csv"}));
  // A field's value is the next word whatever it looks like: "-1", "--host".
  EXPECT_EQ(split.m_vecFields, (std::vector<std::pair<std::string, std::string>>{
                                   {"m_strStartDate", "-1"}, {"m_iDays", "7"}, {"m_strChannel", "--host"}}));
  // A field option as the last word has no value to take, and is refused rather than read as
  // empty.
  const char* dangling[] = {"korvex-query", "pay", "--m_strUserId"};
  EXPECT_THROW(kx::client::splitArgs(3, dangling), std::invalid_argument);
}

TEST(ClientArgs, FieldTextsConvertByTheFieldsType) {
  KX_OverviewPay_Request r;
  // The same texts go in whatever the field's type is. The record decides: the date stays text,
  // while "-31" becomes the number -31.
  kx::client::setFieldsFromText({{"m_strToday", "2016-08-01"}, {"m_iLastMonthDays", "-31"}}, r);
  EXPECT_EQ(r.m_strToday, L"2016-08-01");
  EXPECT_EQ(r.m_iLastMonthDays, -31);

  using kx::client::FieldKind;
  struct Case {
    FieldKind kind;
    const char* text;
    // {} in the table is nullopt, which differs from the JSON value "": an empty text is a valid
    // Text value but is refused for an I32.
    std::optional<nlohmann::json> value;  // nullopt: refused
  };
  // The I32 rows sit on the edges of a signed 32-bit number: -2147483648 is the smallest and
  // passes, 2147483648 is one above the largest and is refused. "7x" shows that the whole text
  // must be a number.
  const Case cases[] = {
      {FieldKind::I32, "7", 7},      {FieldKind::I32, "+7", 7},          {FieldKind::I32, "7x", {}},
      {FieldKind::I32, "", {}},      {FieldKind::I32, "2147483648", {}}, {FieldKind::I32, "-2147483648", -2147483648LL},
      {FieldKind::F32, "1.5", 1.5},  {FieldKind::F32, "nan", {}},        {FieldKind::Bool, "true", true},
      {FieldKind::Bool, "0", false}, {FieldKind::Bool, "yes", {}},       {FieldKind::Text, "", ""},
      {FieldKind::List, "a", {}},
  };
  for (const Case& c : cases) {
    if (c.value) {
      EXPECT_EQ(kx::client::valueFromText("f", c.kind, c.text), *c.value) << c.text;
    } else {
      EXPECT_THROW(kx::client::valueFromText("f", c.kind, c.text), std::invalid_argument) << c.text;
    }
  }
  // An unknown field name throws like a bad value does, so a misspelled option cannot be dropped
  // silently.
  EXPECT_THROW(kx::client::setFieldsFromText({{"m_strNoSuch", "x"}}, r), std::invalid_argument);
  // A type can be given by its readable name or its number. The result is -1 for a number without
  // a type and for a number with trailing letters.
  EXPECT_EQ(kx::client::parseType("days-online"), 10);
  EXPECT_EQ(kx::client::parseType("10"), 10);
  EXPECT_EQ(kx::client::parseType("25"), -1);
  EXPECT_EQ(kx::client::parseType("10x"), -1);
}

TEST(ClientOutput, CsvHasAHeaderOfReadableNamesAndARowPerListElement) {
  KX_NewAddAccount_Reply r;
  r.m_Error = L"0";
  // The lists differ in length on purpose: two dates but one count, so the second row ends in an
  // empty cell. The second date holds a comma and quotes, which forces quoting with the inner
  // quotes doubled.
  r.m_vecDate = {L"2016-08-02", L"a,\"b\""};
  r.m_vecNewAdd = {5};
  r.m_iTotalNewAdd = 5;
  // Scalars lead and repeat on every row; a shorter list leaves empty cells.
  EXPECT_EQ(kx::client::toCsv(kx::toOrderedJson(r)),
            "error,total-new-add,date,new-add\n0,5,2016-08-02,5\n0,5,\"a,\"\"b\"\"\",\n");

  // A list of records gives one column per inner field, named "list.field". The second argument of
  // toCsv puts the UTF-8 byte-order mark before the header, and a line break inside a value puts
  // that cell in quotes.
  KX_ServerSystemInfo_Reply info;
  info.m_Error = L"line1\nline2";
  info.m_vecSystemInfo.resize(1);
  info.m_vecSystemInfo[0].m_strServerName = L"db";
  EXPECT_EQ(kx::client::toCsv(kx::toOrderedJson(info), true),
            "\xEF\xBB\xBF"
            "error,system-info.server-name,system-info.server-name-cn,system-info.system-info,system-info.create-time\n"
            "\"line1\nline2\",db,,,\n");

  // Scalars only (nested records flattened): one header row, one value row.
  KX_ActivateAccount_Reply active;
  active.m_Error = L"0";
  active.m_strDate = L"2016-08-01";
  active.m_iActiveUser = 3;
  EXPECT_EQ(kx::client::toCsv(kx::toOrderedJson(active)), "error,date,active-user,active-guest\n0,2016-08-01,3,0\n");
  // A reply with nothing but its error still prints a value row: the 0 and nine empty cells under
  // ten column names.
  KX_CardQuery_Reply none;
  none.m_Error = L"0";
  EXPECT_EQ(kx::client::toCsv(kx::toOrderedJson(none)),
            "error,type,card-num,activation,active-user-id,active-time,batch-name,seq-id,operator,operat-time\n"
            "0,,,,,,,,,\n");
}

TEST(ClientOutput, CsvCellsThatASpreadsheetWouldRunAreQuoted) {
  KX_MOVRA_Statistical_Reply r;
  r.m_Error = L"0";
  // Spreadsheets take a cell that begins with =, +, -, @, a tab or a carriage return for something
  // to evaluate, so such cells get a leading apostrophe. "-12" and "+3.5" begin the same way but
  // are plain numbers and stay unchanged.
  r.m_vecNick = {L"=HYPERLINK(\"http://x\")", L"+cmd", L"-2+3", L"@SUM(A1)", L"\tx", L"\rx", L"plain", L"-12", L"+3.5"};
  const std::string csv = kx::client::toCsv(kx::toOrderedJson(r));
  // The apostrophe goes in first, then the usual CSV quoting: the cells with inner quotes or a
  // carriage return get both, "'+cmd" only the first. The comma before the last three shows that
  // nothing was put in front of them.
  for (const char* cell : {"\"'=HYPERLINK(\"\"http://x\"\")\"", "'+cmd", "'-2+3", "'@SUM(A1)", "'\tx", "\"'\rx\"",
                           ",plain", ",-12", ",+3.5"})
    EXPECT_NE(csv.find(cell), std::string::npos) << cell << "\n" << csv;
  EXPECT_EQ(csv.find(",'-12"), std::string::npos) << "numbers stay numbers";
}

TEST(ClientOutput, JsonRowsZipTheListsOfOneLength) {
  KX_Payment_Pay_Reply r;
  r.m_Error = L"0";
  r.m_iTotalCount = 2;
  r.m_vecEventTime = {L"t1", L"t2"};
  r.m_vecUserId = {L"u1", L"u2"};
  // Three lists have two elements and are zipped into two rows. The goods name has one element,
  // and since nothing tells which row it belongs to, it is left out of the rows and remains in its
  // own list.
  r.m_vecIsFirst = {1, 0};
  r.m_vecGoodsName = {L"g1"};  // a NULL description left this one short
  nlohmann::ordered_json j = kx::client::withRows(kx::toOrderedJson(r));
  // withRows adds "rows" beside the reply's own members and leaves these under their record names.
  // Inside a row the readable names are used.
  EXPECT_EQ(j["m_iTotalCount"], 2);
  EXPECT_EQ(j["m_vecUserId"], nlohmann::json::parse(R"(["u1","u2"])"));
  ASSERT_EQ(j["rows"].size(), 2u);
  EXPECT_EQ(j["rows"][1]["event-time"], "t2");
  EXPECT_EQ(j["rows"][1]["user-id"], "u2");
  EXPECT_EQ(j["rows"][0]["is-first"], 1);
  EXPECT_FALSE(j["rows"][0].contains("goods-name"));
  EXPECT_FALSE(j["rows"][0].contains("total-count"));

  // Unlike the CSV columns, a nested record stays an object in its row, under the readable name of
  // its list.
  KX_ServerSystemInfo_Reply info;
  info.m_vecSystemInfo.resize(1);
  info.m_vecSystemInfo[0].m_strCreateTime = L"c";
  EXPECT_EQ(kx::client::withRows(kx::toOrderedJson(info))["rows"][0]["system-info"]["create-time"], "c");
  // "rows" is present even when there is nothing to zip, so a script can go through it without
  // testing for the key first.
  EXPECT_EQ(kx::client::withRows(kx::toOrderedJson(KX_CardQuery_Reply{}))["rows"], nlohmann::json::array());
}

TEST(ClientNames, ReadableNamesDropPrefixAndTypeLetters) {
  // The pairs cover the awkward splits: a run of capitals is one word ("UserID" gives user-id),
  // digits stay with the word before them ("Buy10Times" gives buy10-times), and a name without
  // type letters loses just "m_".
  const std::pair<const char*, const char*> cases[] = {
      {"m_strStartDate", "start-date"}, {"m_iDays", "days"},         {"m_vecActiveUserID", "active-user-id"},
      {"m_Error", "error"},             {"_iBuy10Times", "buy10-times"}, {"m_bSuccess", "success"},
      {"m_fTodayPayPel4", "today-pay-pel4"}, {"m_vecPel2Pel3BuyItems", "pel2-pel3-buy-items"},
      {"m_OverviewPayPreToday", "overview-pay-pre-today"}, {"m_strReserved1", "reserved1"},
  };
  for (const auto& [field, readable] : cases) EXPECT_EQ(kx::client::readableName(field), readable) << field;
  // Where the readable name is an option of the client, the record name stands.
  EXPECT_EQ(kx::client::fieldOption("m_strVersion"), "--m_strVersion");
  // The client has an --account option of its own, for the login. A field that took the short name
  // as well would make the command line ambiguous.
  EXPECT_EQ(kx::client::fieldOption("m_strAccount"), "--m_strAccount");
  EXPECT_EQ(kx::client::fieldOption("m_iDays"), "--days");
}

// Every field of every record, new types included: readable names are
// unique within a record, and every request field is explained.
template <class R>
void checkRecord(int type, const char* what) {
  // insert reports false in .second for a name already present, so two fields that shorten to the
  // same readable name fail here. On the command line such fields could not be told apart.
  std::set<std::string> seen;
  for (const auto& [field, wire] : kx::client::describeFields<R>())
    EXPECT_TRUE(seen.insert(kx::client::readableName(field)).second) << type << " " << what << " " << field;
}

TEST(ClientNames, EveryRecordHasUniqueReadableNamesAndEveryRequestFieldAHelp) {
  // The callback gets tag objects whose ::type is the record. Going through the catalogue means a
  // new type is checked without touching this test.
  kx::forEachCatalogueEntry([](int type, const char*, auto request, auto reply) {
    using Req = typename decltype(request)::type;
    checkRecord<Req>(type, "request");
    checkRecord<typename decltype(reply)::type>(type, "reply");
    EXPECT_FALSE(kx::client::typeSummary(type).empty()) << type;
    for (const auto& [field, wire] : kx::client::describeFields<Req>()) {
      // requestFieldHelp returns whether it knows the field. A new request field without help text
      // therefore fails here.
      kx::client::FieldHelp help;
      EXPECT_TRUE(kx::client::requestFieldHelp(type, field, help)) << type << " " << field;
    }
  });
  // The README carries the same field table.
  std::ifstream readme(std::string(KORVEX_SOURCE_DIR) + "/README.md");
  std::string text((std::istreambuf_iterator<char>(readme)), {});
  // The table must stand in the README character for character. After a change to fields or help
  // texts, the failure message prints the new table to put there.
  EXPECT_NE(text.find(kx::client::fieldTableMarkdown()), std::string::npos)
      << "README.md's field table differs from:\n" << kx::client::fieldTableMarkdown();
}

// ---------------------------------------------------------------------------
// A server on loopback that answers requests by a script: one connection,
// frames read until the client closes.
class ScriptedServer {
 public:
  using Script = std::function<std::optional<Bytes>(int32_t type, const Bytes& payload)>;

  // Binding to port 0 lets the system pick a free port. The socket listens before the thread
  // starts, so a client may connect as soon as the constructor has returned.
  explicit ScriptedServer(Script script) : m_script(std::move(script)) {
    m_acceptor.open(asio::ip::tcp::v4());
    m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    m_acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    m_acceptor.listen();
    m_iPort = m_acceptor.local_endpoint().port();
    // serve() returns however the connection ends. The flag is then set under the mutex that
    // requests() waits with, so the wake-up cannot slip between its test and its wait.
    m_thread = std::thread([this] {
      serve();
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bServed = true;
      m_cvServed.notify_all();
    });
  }
  // endAccept must come before join: if no client ever connected, the thread would still be
  // blocked in accept and join would not return.
  ~ScriptedServer() {
    endAccept();
    m_thread.join();
  }
  uint16_t port() const { return m_iPort; }
  // Every request of the connection, type and payload, once the client has
  // gone (or the script hung up): requests the client sent without waiting
  // for a reply are then read too.
  std::vector<std::pair<int32_t, Bytes>> requests() {
    // A test that expects no connection gets an empty list instead of a wait that runs out,
    // because the poke ends accept.
    endAccept();
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait gives up the mutex while it sleeps, which serve() needs to record requests. The
    // limit of 20 seconds turns a client that stays connected into a failure rather than a hang.
    EXPECT_TRUE(m_cvServed.wait_for(lock, std::chrono::seconds(20), [this] { return m_bServed; }))
        << "the client's connection is still open";
    return m_vecRequests;
  }

 private:
  // The client may never have connected: connect once so that accept
  // returns. A client's connection waiting in the backlog is accepted first.
  void endAccept() {
    // exchange lets one call poke, as requests() and the destructor both come through here. A poke
    // after the client's connection just stays in the backlog, since serve() accepts one
    // connection. If it is accepted itself, the read sees its end and no request is recorded.
    if (m_bAccepted || m_bPoked.exchange(true)) return;
    asio::error_code ignored;
    asio::ip::tcp::socket poke(m_io);
    // Errors are ignored because the poke has no other purpose than to make accept return.
    poke.connect({asio::ip::make_address("127.0.0.1"), m_iPort}, ignored);
    poke.close(ignored);
  }

  void serve() {
    asio::ip::tcp::socket s(m_io);
    asio::error_code ec;
    m_acceptor.accept(s, ec);
    // Set after a failed accept as well: the thread is then past the blocking call and needs no
    // poke.
    m_bAccepted = true;
    for (;;) {
      uint32_t length = 0;
      // The length counts the two bytes of the command id that follow it, so a value under 2
      // cannot be a frame. ec may also stem from accept or from writing the previous reply. Either
      // one ends the connection here.
      if (ec || asio::read(s, asio::buffer(&length, 4), ec) != 4 || length < 2) return;
      Bytes body(length);
      if (asio::read(s, asio::buffer(body), ec) != length) return;
      CCmdKorvexRequest request;
      // Skips the two bytes of the command id and reads the envelope from the rest.
      PackReader in(body.data() + 2, body.size() - 2);
      if (!request.Read(in)) return;
      {
        // The lock covers just the recording. The script runs after it is released, so a slow
        // script does not block requests().
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecRequests.emplace_back(request.m_type, request.m_payload.buffer());
      }
      // Runs on the server's thread. What a script captures by reference must outlive the server,
      // and so has to be declared before it.
      std::optional<Bytes> reply = m_script(request.m_type, request.m_payload.buffer());
      // No reply does not mean the end: the loop reads on, as the client may send more requests
      // without waiting.
      if (!reply) continue;
      // The single byte 0xCC is taken as the marker kHangUp, so a script cannot send it as a
      // payload. Returning destroys the socket, which closes the connection.
      if (reply->size() == 1 && (*reply)[0] == 0xCC) return;  // the script asks to hang up
      CCmdKorvexReply envelope;
      envelope.m_type = request.m_type;
      envelope.m_payload.writeBytes(reply->data(), reply->size());
      // The envelope is packed into a buffer of its own first because its size has to stand in
      // front of it. For 10 packed bytes the length field says 12, counting the id.
      CCmdPackager out, payload;
      envelope.Write(payload);
      out.writeU32(static_cast<uint32_t>(payload.size() + 2));
      out.writeU16(CCmdKorvexReply::kId);
      out.writeBytes(payload.buffer().data(), payload.size());
      asio::write(s, asio::buffer(out.buffer()), ec);
    }
  }

  Script m_script;
  // Declared before the acceptor, which is built from it.
  asio::io_context m_io;
  asio::ip::tcp::acceptor m_acceptor{m_io};
  uint16_t m_iPort = 0;
  std::atomic<bool> m_bAccepted{false};
  std::atomic<bool> m_bPoked{false};
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::pair<int32_t, Bytes>> m_vecRequests;  // guarded by m_mutex
  bool m_bServed = false;                                 // the connection has ended; guarded by m_mutex
  std::condition_variable m_cvServed;
};

// What a script returns to make serve() drop the connection without answering.
const Bytes kHangUp = {0xCC};

// Packs a record into the payload bytes that scripts return and replyFrame takes.
template <class R>
Bytes pack(const R& record) {
  CCmdPackager out;
  kx::packRecord(record, out);
  return out.buffer();
}

struct RunResult {
  // Stays -1 when the program could not be started, which is no exit status a process can report.
  int m_iStatus = -1;
  std::string m_strOut;
  std::string m_strErr;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class KorvexQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    m_program = std::string(KORVEX_BIN_DIR) + "/korvex-query";
    // The skip leaves this SetUp alone, with m_dir and m_folder not set. A derived fixture has to
    // look at IsSkipped() before it goes on.
    if (!fs::exists(m_program)) GTEST_SKIP() << "korvex-query is not built at " << m_program;
    m_dir.emplace("korvex-query-test");
    m_folder = m_dir->path();
  }

  // Runs korvex-query with these arguments; password: KORVEX_PASSWORD, or
  // nullopt to leave it unset; extraEnv: more NAME=VALUE entries (no other
  // KORVEX_ variable is passed on); input: standard input.
  RunResult run(std::vector<std::string> args, std::optional<std::string> password = "pw",
                std::vector<std::string> extraEnv = {}, const std::string& input = "") {
    std::vector<std::string> env;
    // Leaves out inherited KORVEX_ variables, so the settings of whoever runs the tests cannot
    // change a result. Those a test wants are added after the loop.
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("KORVEX_", 0) != 0) env.emplace_back(*e);
    if (password) env.push_back("KORVEX_PASSWORD=" + *password);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    fs::path in = m_folder / "in";
    // The stream is a temporary and closes at the end of the statement, so the input is on disk
    // before the child opens the file.
    std::ofstream(in, std::ios::binary) << input;
    args.insert(args.begin(), m_program);
    // The arrays hold pointers into the strings of args and env. Neither vector may change after
    // this point, as a moved string would leave its pointer dangling. posix_spawn finds the end of
    // both arrays by their null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    fs::path out = m_folder / "out", err = m_folder / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The standard streams are files, not pipes: a child that writes a lot cannot block on a full
    // pipe while this process waits for it to end.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // O_TRUNC matters because a test may call run several times in the same folder, and the rest
    // of a longer earlier output would remain without it.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // No controlling terminal: a missing password must fail, not prompt.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid;
    RunResult result;
    // posix_spawn returns the error number itself. The actions and attributes are destroyed right
    // after it, before the result is looked at, so both paths release them.
    int rc = posix_spawn(&pid, m_program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << m_program;
      return result;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gets 128 plus the signal's number, as in a shell: signal 11 gives
    // 139, which no expected status here equals.
    result.m_iStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.m_strOut = slurp(out);
    result.m_strErr = slurp(err);
    return result;
  }

  std::string m_program;
  std::optional<kxtest::TempDir> m_dir;  // set in SetUp, unless the test is skipped
  fs::path m_folder;
};

// ---------------------------------------------------------------------------
// The client connection against a peer that writes exactly the bytes a test
// gives it: one connection, the session function, then close.
class RawServer {
 public:
  // Nothing but a client ends accept here, so a test has to connect before the server is
  // destroyed. The session runs on the server's thread.
  explicit RawServer(std::function<void(asio::ip::tcp::socket&)> session) {
    m_acceptor.open(asio::ip::tcp::v4());
    m_acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    m_acceptor.listen();
    m_thread = std::thread([this, session] {
      asio::ip::tcp::socket s(m_io);
      asio::error_code ec;
      m_acceptor.accept(s, ec);
      if (!ec) session(s);
    });
  }
  // Waits for the session to finish, so a session must not outstay the client or the test's
  // signal.
  ~RawServer() { m_thread.join(); }
  uint16_t port() const { return m_acceptor.local_endpoint().port(); }

 private:
  asio::io_context m_io;
  asio::ip::tcp::acceptor m_acceptor{m_io};
  std::thread m_thread;
};

// Builds a whole frame: a 4-byte length, the 2-byte command id, then the packed envelope. The
// length counts the id but not itself. The id is a parameter so that a test can send frames that
// are no reply.
Bytes replyFrame(uint16_t id, int32_t type, const Bytes& payload) {
  CCmdKorvexReply envelope;
  envelope.m_type = type;
  envelope.m_payload.writeBytes(payload.data(), payload.size());
  CCmdPackager body, out;
  envelope.Write(body);
  out.writeU32(static_cast<uint32_t>(body.size() + 2));
  out.writeU16(id);
  out.writeBytes(body.buffer().data(), body.size());
  return out.buffer();
}

TEST(KorvexClient, CallReassemblesTheReplyAndSkipsOtherFrames) {
  KX_CheckVersion_Reply version;
  version.m_bIsCurrent = true;
  version.m_strCurrentVersion = L"1.2";
  // The lambda uses version by reference on another thread. version is declared before server,
  // whose destructor joins the thread, so it is still there.
  RawServer server([&](asio::ip::tcp::socket& s) {
    Bytes other = replyFrame(531, 0, {1, 2, 3});  // another command id
    // The right command id but another type, as a reply meant for an earlier request would have.
    // call(14) must pass over it and over the frame before it.
    Bytes earlier = replyFrame(CCmdKorvexReply::kId, 11, {});
    Bytes wanted = replyFrame(CCmdKorvexReply::kId, 14, pack(version));
    asio::write(s, asio::buffer(other));
    asio::write(s, asio::buffer(earlier));
    for (uint8_t b : wanted) asio::write(s, asio::buffer(&b, 1));  // a byte per segment
    // One byte above 64 MiB. Just the four length bytes are sent, so the client has to refuse on
    // the length and cannot be waiting for a body.
    uint32_t huge = 64u * 1024 * 1024 + 1;
    asio::write(s, asio::buffer(&huge, 4));
    asio::error_code ec;
    // Reading on keeps the server's end open, so it is the client that must close the connection
    // after the oversize frame.
    uint8_t sink[256];
    while (!ec) s.read_some(asio::buffer(sink), ec);  // until the client closes
  });
  // Declared after server and so destroyed before it. Its closing ends the session's read loop,
  // which lets the server's destructor return.
  kx::KorvexClient client;
  client.connect("127.0.0.1", server.port(), std::chrono::seconds(20));
  KX_CheckVersion_Request request;
  request.m_strVersion = L"1.2";
  KX_CheckVersion_Reply reply = client.call<KX_CheckVersion_Reply>(14, request);
  EXPECT_TRUE(reply.m_bIsCurrent);
  EXPECT_EQ(reply.m_strCurrentVersion, L"1.2");

  // A frame above 64 MiB is refused before its body and closes the connection.
  CCmdKorvexReply next;
  try {
    client.receive(next);
    ADD_FAILURE() << "an oversize frame was accepted";
  } catch (const kx::TransportError& e) {
    // The kind tells a malformed stream from a timeout or a closed peer.
    EXPECT_EQ(e.kind(), kx::TransportError::Kind::Protocol) << e.what();
  }
  EXPECT_FALSE(client.isOpen());
}

TEST(KorvexClient, TimedOutReceiveKeepsWhatArrivedAndTheConnection) {
  std::promise<void> goOn;
  // The session is stored in a std::function, which needs a copyable lambda. A shared_future can
  // be copied into it, a plain future cannot.
  std::shared_future<void> released = goOn.get_future().share();
  Bytes frameBytes = replyFrame(CCmdKorvexReply::kId, 29, {9, 8, 7});
  RawServer server([&, released](asio::ip::tcp::socket& s) {
    asio::write(s, asio::buffer(frameBytes.data(), 7));  // length, id and one body byte
    released.wait();
    // Continues at byte 7, where the first write stopped. A client that had dropped the half frame
    // would take these bytes for a new length.
    asio::write(s, asio::buffer(frameBytes.data() + 7, frameBytes.size() - 7));
    // Then the server goes away.
  });
  // However the test ends, the server thread must be let go.
  struct Release {
    std::promise<void>& m_promise;
    bool m_bDone = false;
    void now() {
      // A second set_value on a promise throws, and now() runs again from the destructor after the
      // test has called it.
      if (!m_bDone) m_promise.set_value();
      m_bDone = true;
    }
    // release is declared after server and destroyed before it. A failed check or an exception
    // therefore still frees the session before the server's destructor joins its thread.
    ~Release() { now(); }
  } release{goOn};
  kx::KorvexClient client;
  client.connect("127.0.0.1", server.port(), std::chrono::seconds(20));
  CCmdKorvexReply reply;
  try {
    client.receive(reply, std::chrono::milliseconds(100));
    ADD_FAILURE() << "a half frame was taken as whole";
  } catch (const kx::TransportError& e) {
    EXPECT_EQ(e.kind(), kx::TransportError::Kind::Timeout) << e.what();
  }
  // A timeout ends the wait and not the connection: the seven bytes already received stay with the
  // client for the next receive.
  EXPECT_TRUE(client.isOpen());
  release.now();
  // Takes up the half frame and completes it. The payload below is whole, with the bytes from
  // before and after the timeout in order.
  client.receive(reply, std::chrono::seconds(20));
  EXPECT_EQ(reply.m_type, 29);
  EXPECT_EQ(reply.m_payload.buffer(), (Bytes{9, 8, 7}));
  try {
    // The session has returned after its second write, so the client sees the end of the stream
    // well before the 20 seconds and reports Closed, not Timeout.
    client.receive(reply, std::chrono::seconds(20));
    ADD_FAILURE() << "a closed connection gave a reply";
  } catch (const kx::TransportError& e) {
    EXPECT_EQ(e.kind(), kx::TransportError::Kind::Closed) << e.what();
  }
}

// Logs in alice/pw, refuses anyone else.
std::optional<Bytes> answerLogin(const Bytes& payload) {
  KX_Login_Request login;
  kx::unpackRecord(payload, login);
  KX_Login_Reply reply;
  // m_Error carries "0" on success and a message otherwise, as in the other replies here.
  reply.m_bSuccess = login.m_strAccount == L"alice" && login.m_strPassword == L"pw";
  reply.m_Error = reply.m_bSuccess ? L"0" : L"密码错误";
  return pack(reply);
}

TEST_F(KorvexQuery, LogsInThenPrintsTheReplyAsJson) {
  ScriptedServer server([](int32_t type, const Bytes& payload) -> std::optional<Bytes> {
    if (type == 13) return answerLogin(payload);
    KX_OnlineQuery_DaysOnline_Reply reply;
    reply.m_Error = L"0";
    reply.m_vecDate = {L"2016-08-01"};
    reply.m_vecAvgOnline = {12};
    // 0.25 has an exact binary form, so the float comes out in JSON as the same 0.25 the test
    // compares with.
    reply.m_vecAvgMaxRatio = {0.25f};
    return pack(reply);
  });
  RunResult r = run({"--port", std::to_string(server.port()), "--account", "alice", "days-online", "--m_strStartDate",
                     "2016-08-01", "--m_iDays", "7"});
  ASSERT_EQ(r.m_iStatus, 0) << r.m_strErr;
  // m_vecMaxOnline was left empty, so it appears as an empty list and is missing from the row,
  // while the three lists of length one are zipped.
  EXPECT_EQ(nlohmann::json::parse(r.m_strOut), nlohmann::json::parse(R"({"m_Error": "0",
      "m_vecDate": ["2016-08-01"], "m_vecAvgOnline": [12], "m_vecMaxOnline": [], "m_vecAvgMaxRatio": [0.25],
      "rows": [{"date": "2016-08-01", "avg-online": 12, "avg-max-ratio": 0.25}]})"));
  std::vector<std::string> keys;
  // Parsed a second time with ordered_json because nlohmann::json sorts its keys, so the
  // comparison above cannot see order. The members must come in record order with "rows" last.
  nlohmann::ordered_json printed = nlohmann::ordered_json::parse(r.m_strOut);
  for (auto it = printed.begin(); it != printed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"m_Error", "m_vecDate", "m_vecAvgOnline", "m_vecMaxOnline", "m_vecAvgMaxRatio",
                                      "rows"}));
  // The account's password must not turn up in anything the program writes to standard error.
  EXPECT_EQ(r.m_strErr.find("pw"), std::string::npos);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].first, 13);
  EXPECT_EQ(requests[1].first, 10);
  KX_OnlineQuery_DaysOnline_Request sent;
  // Unpacking what the server received shows that the two options arrived in the right fields, and
  // Complete that the whole record was sent.
  ASSERT_EQ(kx::unpackRecord(requests[1].second, sent), kx::ReadStatus::Complete);
  EXPECT_EQ(sent.m_strStartDate, L"2016-08-01");
  EXPECT_EQ(sent.m_iDays, 7);
}

TEST_F(KorvexQuery, ExitStatusTellsWhatHappened) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> password;
    // The table uses 0 for success, 1 for a reply that reports an error, 2 for a refused login, 3
    // for a transport failure and 64 for a usage error.
    int status;
    // In order of arrival, so it also shows the steps the client adds: 13 for the login and 1 for
    // --product-type come ahead of the query. The cases with status 64 send nothing.
    std::vector<int32_t> sent;  // types the server received
    const char* stderrHas;
  };
  // Types 1 and 2 with start date "-1" get no answer and still end with 0, so the client does not
  // wait for one. Type 12 unanswered runs into the timeout instead. The 40000 letters are fewer
  // than 65536 as text, so the limit is applied to the packed request.
  const std::vector<Case> cases = {
      {"login refused", {"--account", "bob", "days-online"}, "pw", 2, {13}, "密码错误"},
      {"reply reports an error", {"--account", "alice", "movra-overview"}, "pw", 1, {13, 20}, "db down"},
      {"not logged in", {"movra-overview"}, "pw", 1, {20}, "请先登录"},
      {"type 1 unanswered", {"--account", "alice", "product-type", "--m_iProductType", "2"}, "pw", 0, {13, 1}, ""},
      {"pay with start date -1", {"--account", "alice", "pay", "--m_strStartDate", "-1"}, "pw", 0, {13, 2}, ""},
      {"product type sent before the request",
       {"--account", "alice", "--product-type", "2", "pay", "--m_strStartDate", "-1"}, "pw", 0, {13, 1, 2}, ""},
      {"server hangs up instead of answering", {"check-version"}, {}, 3, {14}, "closed"},
      {"no reply in time", {"--timeout", "0.3", "query-condition"}, {}, 3, {12}, "--account"},
      {"no password anywhere", {"--account", "alice", "days-online"}, {}, 64, {}, "KORVEX_PASSWORD"},
      {"password as a field", {"login", "--m_strAccount", "alice", "--m_strPassword", "pw"}, "pw", 64, {}, "password"},
      {"password in --json", {"login", "--json", R"({"m_strPassword": "pw"})"}, "pw", 64, {}, "password"},
      {"unknown type", {"25"}, "pw", 64, {}, "unknown type"},
      {"bad field value", {"days-online", "--m_iDays", "seven"}, "pw", 64, {}, "m_iDays"},
      {"list field as text", {"insert-mac", "--m_vecMac", "aa"}, "pw", 64, {}, "--json"},
      {"fields for a type without request", {"base-info", "--m_strX", "1"}, "pw", 64, {}, "no request fields"},
      {"unknown field lists the type's fields", {"days-online", "--day", "7"}, "pw", 64, {},
       "no field day; its fields: --start-date (m_strStartDate), --reserved (m_strReserved), --days (m_iDays)"},
      {"a request above the frame limit is not sent",
       {"--account", "alice", "insert-mac", "--json", "{\"m_vecMac\": [\"" + std::string(40000, 'a') + "\"]}"}, "pw",
       64, {}, "frame limit of 65536 bytes"},
  };
  for (const Case& c : cases) {
    // Like a server: refuses before login, keeps quiet for types 1, 2 with
    // start date "-1" and 12, hangs up on 14 (to test a lost connection).
    bool loggedIn = false;
    // loggedIn is declared before the server because the script changes it on the server's thread.
    // A new flag and server per case keep one case's login out of the next.
    ScriptedServer server([&loggedIn](int32_t type, const Bytes& payload) -> std::optional<Bytes> {
      if (type == 13) {
        auto reply = answerLogin(payload);
        // Reads the first byte of the packed login reply as m_bSuccess, which holds as long as
        // that field is packed first.
        loggedIn = (*reply)[0] != 0;
        return reply;
      }
      if (type == 14) return kHangUp;
      if (type == 1 || type == 2 || type == 12) return std::nullopt;
      KX_MOVRA_Overview_Reply reply;
      reply.m_Error = loggedIn ? L"db down" : L"请先登录";
      return pack(reply);
    });
    std::vector<std::string> args = {"--port", std::to_string(server.port())};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args, c.password);
    std::vector<int32_t> types;
    // For a usage error the client does not connect at all. requests() then ends the accept itself
    // and returns an empty list, which is what these cases expect.
    for (auto& req : server.requests()) types.push_back(req.first);
    EXPECT_EQ(types, c.sent) << c.name;
    EXPECT_EQ(r.m_iStatus, c.status) << c.name << "\n" << r.m_strErr;
    EXPECT_NE(r.m_strErr.find(c.stderrHas), std::string::npos) << c.name << ": " << r.m_strErr;
  }
}

TEST_F(KorvexQuery, FollowsTheConventionsOfPsqlAndCurl) {
  auto script = [](int32_t type, const Bytes& payload) -> std::optional<Bytes> {
    if (type == 13) return answerLogin(payload);
    KX_NewAddAccount_Reply reply;
    reply.m_Error = L"0";
    reply.m_vecDate = {L"2016-08-02", L"2016-08-01"};
    reply.m_vecNewAdd = {4, 1};
    reply.m_iTotalNewAdd = 5;
    return pack(reply);
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;  // a trailing PORT stands for the server's port
    std::vector<std::string> env;
    // A case with input is also run with a wrong KORVEX_PASSWORD, and so passes only if the
    // password comes from standard input.
    std::string input;
  };
  const std::vector<Case> cases = {
      {"short options", {"-h", "127.0.0.1", "-p", "PORT", "-U", "alice"}, {}, ""},
      {"environment", {}, {"KORVEX_HOST=127.0.0.1", "KORVEX_PORT=PORT", "KORVEX_ACCOUNT=alice"}, ""},
      {"password on standard input", {"--port", "PORT", "--account", "alice", "--password-stdin"}, {}, "pw\n"},
  };
  for (const Case& c : cases) {
    ScriptedServer server(script);
    const std::string port = std::to_string(server.port());
    // Replaces "PORT" at the end of a word, which serves both tables: "PORT" alone becomes the
    // number, and in "KORVEX_PORT=PORT" just the value changes. The copy taken by value leaves the
    // case untouched.
    auto withPort = [&](std::vector<std::string> v) {
      for (std::string& a : v)
        if (a.size() >= 4 && a.compare(a.size() - 4, 4, "PORT") == 0) a.replace(a.size() - 4, 4, port);
      return v;
    };
    std::vector<std::string> args = withPort(c.args);
    // The fields are given by their readable names here, and the unpacked request below shows that
    // they reach the same record fields as the m_ names do.
    for (const char* a : {"new-accounts", "--start-date", "2016-08-01", "--channel", "x", "--days", "2"}) args.push_back(a);
    // A wrong KORVEX_PASSWORD shows that --password-stdin wins over it.
    RunResult r = run(args, c.input.empty() ? "pw" : "wrong", withPort(c.env), c.input);
    ASSERT_EQ(r.m_iStatus, 0) << c.name << "\n" << r.m_strErr;
    nlohmann::json j = nlohmann::json::parse(r.m_strOut);
    EXPECT_EQ(j["m_iTotalNewAdd"], 5) << c.name;
    // The rows keep the order of the reply, newest date first, and are not sorted by the client.
    EXPECT_EQ(j["rows"], nlohmann::json::parse(R"([{"date": "2016-08-02", "new-add": 4},
                                                   {"date": "2016-08-01", "new-add": 1}])"))
        << c.name;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << c.name;
    KX_NewAddAccount_Request sent;
    ASSERT_EQ(kx::unpackRecord(requests[1].second, sent), kx::ReadStatus::Complete);
    EXPECT_EQ(sent.m_strStartDate, L"2016-08-01") << c.name;
    EXPECT_EQ(sent.m_strChannel, L"x") << c.name;
    EXPECT_EQ(sent.m_iDays, 2) << c.name;
  }

  ScriptedServer server(script);
  RunResult csv = run({"-p", std::to_string(server.port()), "-U", "alice", "--format", "csv", "--bom", "new-accounts"});
  // The byte-order mark is a literal of its own because a \x escape takes in every hex digit that
  // follows, and the "e" of "error" is one.
  EXPECT_EQ(csv.m_strOut, "\xEF\xBB\xBF" "error,total-new-add,date,new-add\n0,5,2016-08-02,4\n0,5,2016-08-01,1\n");
}

TEST_F(KorvexQuery, VersionAndHelpOfAType) {
  // No server is started for this test: version and help are printed without a connection or a
  // login.
  RunResult version = run({"--version"});
  EXPECT_EQ(version.m_iStatus, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test. The minor version
  // is left open.
  EXPECT_EQ(version.m_strOut.rfind("korvex-query 1.", 0), 0u) << version.m_strOut;
  struct Case {
    const char* type;
    std::vector<std::string> has;
  };
  // Types are given by name and by number, as "30" shows. The expected parts are fragments of the
  // help text, so its layout can change without breaking the test.
  const Case cases[] = {
      {"card-query", {"--activation, --m_strActivation", "未使用", "已激活", "已弃用"}},
      {"30", {"--handle-type", "0  modify", "1  delete", "2  add", "3  save"}},
      {"product-type", {"--m_iProductType  i32", "pelvaro-", "hollin_kiss_"}},
      {"pay", {"--start-date, --m_strStartDate", "-1  the request is run but not answered"}},
      {"check-version", {"--m_strVersion  text"}},
      {"base-info", {"no request fields"}},
  };
  for (const Case& c : cases) {
    RunResult r = run({"--help", c.type});
    EXPECT_EQ(r.m_iStatus, 0) << c.type;
    for (const std::string& part : c.has) EXPECT_NE(r.m_strOut.find(part), std::string::npos) << c.type << ": " << part << "\n" << r.m_strOut;
  }
  RunResult all = run({"--help"});
  EXPECT_NE(all.m_strOut.find("KORVEX_HOST"), std::string::npos) << all.m_strOut;
  EXPECT_NE(all.m_strOut.find("-h,--host"), std::string::npos) << all.m_strOut;
}

TEST_F(KorvexQuery, ConnectionRefusedIsATransportFailure) {
  // The port is borrowed from a server that is closed again before the client runs. It was free a
  // moment ago, and nothing should be listening on it when the client connects.
  uint16_t port;
  {
    ScriptedServer gone([](int32_t, const Bytes&) { return std::optional<Bytes>(); });
    port = gone.port();
  }  // closed again: nothing listens there now
  RunResult r = run({"--port", std::to_string(port), "check-version"});
  EXPECT_EQ(r.m_iStatus, 3) << r.m_strErr;
  EXPECT_NE(r.m_strErr.find("cannot connect"), std::string::npos) << r.m_strErr;
}

TEST_F(KorvexQuery, ListFieldsGoThroughJson) {
  ScriptedServer server([](int32_t type, const Bytes& payload) -> std::optional<Bytes> {
    if (type == 13) return answerLogin(payload);
    // insert-mac is left unanswered, and the client must still end with 0: it does not wait for a
    // reply to this type.
    return std::nullopt;
  });
  std::string port = std::to_string(server.port());
  RunResult macs = run({"--port", port, "--account", "alice", "insert-mac", "--json", R"({"m_vecMac": ["m1", "m2"]})"});
  EXPECT_EQ(macs.m_iStatus, 0) << macs.m_strErr;
  // The client has already ended here, yet its last request may still be unread. requests() waits
  // until the server has read to the end of the connection.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  KX_InsertMac_Request sent;
  ASSERT_EQ(kx::unpackRecord(requests[1].second, sent), kx::ReadStatus::Complete);
  EXPECT_EQ(sent.m_vecMac, (std::vector<kx::String>{L"m1", L"m2"}));
}

TEST_F(KorvexQuery, CsvFormatPrintsListsAsColumns) {
  ScriptedServer server([](int32_t type, const Bytes& payload) -> std::optional<Bytes> {
    if (type == 13) return answerLogin(payload);
    KX_SelectChannel_Reply reply;
    reply.m_Error = L"0";
    reply.m_vecChannel = {L"渠道1", L"b"};
    return pack(reply);
  });
  // The type is given as the number 29 in place of its name.
  RunResult r = run({"--port", std::to_string(server.port()), "--account", "alice", "--format", "csv", "29"});
  EXPECT_EQ(r.m_iStatus, 0) << r.m_strErr;
  // The error is a scalar and repeats on both rows. Text outside ASCII is printed as UTF-8 without
  // quotes.
  EXPECT_EQ(r.m_strOut, "error,channel\n0,渠道1\n0,b\n");
}

// ---------------------------------------------------------------------------
// --split against a real server: the parts' rows are the whole range's.
class KorvexQuerySplit : public KorvexQuery {
 protected:
  void SetUp() override {
    KorvexQuery::SetUp();
    // GTEST_SKIP in the base SetUp returns from that function alone, so without this check the
    // server would be started for a test that is skipped.
    if (IsSkipped()) return;
    const std::string db = m_server.path("statistics.db");
    const std::string jul = "user_log_pay_2016_7", aug = "user_log_pay_2016_8";
    kxtest::createPayTables(db, {jul, aug});
    // The times lie at the edges of days and months, where a wrong split would lose a row or give
    // it twice. The "Order" row must not be answered, which leaves four of the five. One channel
    // holds a comma and one user id begins with "=", for the CSV checks.
    kxtest::insertPay(db, {
        {jul, "2016-07-30 00:00:00", "Finish", "u1", "dangbei", 100},
        {jul, "2016-07-31 23:59:59", "Finish", "u2", "渠道,一", 200},
        {aug, "2016-08-01 00:00:00", "Finish", "u3", "dangbei", 300},
        {aug, "2016-08-01 09:00:00", "Order", "u4", "dangbei", 400},
        {aug, "2016-08-02 23:59:59", "Finish", "=u5", "dangbei", 500},
    });
    m_server.start();
  }
  // The fixed range spans four days and two months, so both split units give several parts.
  RunResult query(std::vector<std::string> args) {
    std::vector<std::string> all = {"--port", std::to_string(m_server.port()), "--account",
                                    kxtest::ServerProcess::kAccount, "pay", "--start-date", "2016-07-30",
                                    "--end-date", "2016-08-02"};
    all.insert(all.end(), args.begin(), args.end());
    return run(all, kxtest::ServerProcess::kPassword);
  }
  // getline takes the newline away and gives no empty line after the last one, so the size is the
  // number of lines printed.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Declared before the server, so the time zone is set before the server object is built.
  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  kxtest::ServerProcess m_server;
};

TEST_F(KorvexQuerySplit, PartsPrintTheRowsOfTheWholeRangeAsTheyArrive) {
  const RunResult whole = query({"--format", "json"});
  ASSERT_EQ(whole.m_iStatus, 0) << whole.m_strErr;
  const nlohmann::json rows = nlohmann::json::parse(whole.m_strOut)["rows"];
  // Fixes the size of the reference first. Empty rows on both sides would otherwise pass the
  // comparison below.
  ASSERT_EQ(rows.size(), 4u);
  struct Case {
    const char* unit;
    std::vector<std::pair<std::string, std::string>> parts;  // first, last of each line
  };
  // Parts come newest first, and a month is cut to the range asked for: August gives 2016-08-01 to
  // 2016-08-02 and July 2016-07-30 to 2016-07-31.
  const Case cases[] = {
      {"day", {{"2016-08-02", "2016-08-02"}, {"2016-08-01", "2016-08-01"}, {"2016-07-31", "2016-07-31"},
               {"2016-07-30", "2016-07-30"}}},
      {"month", {{"2016-08-01", "2016-08-02"}, {"2016-07-30", "2016-07-31"}}},
  };
  for (const Case& c : cases) {
    const RunResult r = query({"--split", c.unit, "--format", "json"});
    ASSERT_EQ(r.m_iStatus, 0) << c.unit << ": " << r.m_strErr;
    // Collects the rows in the order the parts were printed. Comparing with the unsplit answer
    // checks their order as well, and that no row is missing or doubled.
    nlohmann::json joined = nlohmann::json::array();
    std::vector<std::pair<std::string, std::string>> parts;
    // Each part is one JSON object on a line of its own, so a reader can handle a part before the
    // next has arrived.
    for (const std::string& line : lines(r.m_strOut)) {
      const nlohmann::json part = nlohmann::json::parse(line);
      parts.emplace_back(part["first"], part["last"]);
      for (const auto& row : part["rows"]) joined.push_back(row);
      EXPECT_FALSE(part.contains("pay-user-num")) << "totals of a part are not printed as if they were the range's";
    }
    EXPECT_EQ(parts, c.parts) << c.unit;
    EXPECT_EQ(joined, rows) << c.unit;
  }
  // CSV: one header (and one byte-order mark), then the rows of every part, quoted as ever.
  const RunResult csv = query({"--split", "day", "--format", "csv", "--bom"});
  ASSERT_EQ(csv.m_iStatus, 0) << csv.m_strErr;
  const std::vector<std::string> got = lines(csv.m_strOut);
  // One header and four rows. A header repeated per part would give more lines.
  ASSERT_EQ(got.size(), 5u) << csv.m_strOut;
  EXPECT_EQ(got[0].rfind("\xEF\xBB\xBF" "event-time,", 0), 0u) << got[0];
  // Searching from position 1 passes over the mark at the very start, so any hit would be a second
  // one.
  EXPECT_EQ(csv.m_strOut.find("\xEF\xBB\xBF", 1), std::string::npos);
  // The newest row comes first, and its user id "=u5" has the apostrophe, so split output goes
  // through the same cell rules as a whole reply.
  EXPECT_EQ(got[1].rfind("2016-08-02 23:59:59,'=u5,", 0), 0u) << got[1];
  EXPECT_NE(got[3].find("\"渠道,一\""), std::string::npos) << got[3];
  // A table per part, under its days.
  const RunResult table = query({"--split", "month", "--format", "table"});
  ASSERT_EQ(table.m_iStatus, 0) << table.m_strErr;
  // The August part counts two rows, u3 and u5, since the "Order" row of 2016-08-01 is not among
  // them.
  EXPECT_EQ(table.m_strOut.rfind("== 2016-08-01..2016-08-02: 2 rows\n", 0), 0u) << table.m_strOut;
  EXPECT_NE(table.m_strOut.find("== 2016-07-30..2016-07-31: 2 rows\n"), std::string::npos);
}

TEST_F(KorvexQuerySplit, WhatCannotBeSplitIsRefusedBeforeAnythingIsSent) {
  const std::string port = std::to_string(m_server.port());
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The refusals differ in cause: a type that is not split although it is given two dates, a type
  // without an end date, a day that does not exist, and a reversed range. The start date "-1",
  // which pay accepts without --split, is no date to split from.
  const Case cases[] = {
      {{"consumption", "--start-date", "2016-08-01", "--end-date", "2016-08-02"}, "is not split"},
      {{"days-online", "--start-date", "2016-08-01"}, "has no date range"},
      {{"pay", "--start-date", "2016-08-01", "--end-date", "2016-08-32"}, "m_strEndDate is not a date"},
      {{"pay", "--start-date", "2016-08-02", "--end-date", "2016-08-01"}, "before"},
      {{"pay", "--start-date", "-1", "--end-date", "2016-08-01"}, "m_strStartDate is not a date"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--port", port, "--split", "day"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.m_iStatus, 64) << c.says;
    EXPECT_NE(r.m_strErr.find(c.says), std::string::npos) << r.m_strErr;
  }
  // A unit other than day or month is a usage error too, with the same status 64.
  EXPECT_EQ(run({"--port", port, "--split", "week", "pay"}).m_iStatus, 64);
}

TEST(ClientOutput, TerminalTablesAlignByDisplayWidth) {
  struct Case {
    const char* text;
    size_t width;
  };
  // Width is counted in terminal columns, not in bytes or characters: a Chinese or Hangul
  // character takes two, a halfwidth katakana one, a fullwidth letter two. A combining accent adds
  // nothing to the letter before it.
  const Case cases[] = {{"abc", 3}, {"渠道", 4}, {"ｶ", 1}, {"Ａ", 2}, {"e\xCC\x81", 1}, {"한글", 4}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(kx::client::displayWidth(c.text), c.width) << c.text;
  const nlohmann::ordered_json reply = nlohmann::ordered_json::parse(
      R"({"m_iTotalCount": 2, "m_vecChannel": ["渠道一", "b"], "m_vecUserId": ["u1", "u\tlong"]})");
  // The first column is as wide as "channel", 7, with a gap of two. The three Chinese characters
  // take 6 columns and get three spaces, "b" takes 1 and gets eight. A tab inside a cell becomes a
  // space, as it would break the alignment.
  EXPECT_EQ(kx::client::toTable(reply), "total-count: 2\n\n"
                                        "channel  user-id\n"
                                        "-------  -------\n"
                                        "渠道一   u1\n"
                                        "b        u long\n");
}

}  // namespace
