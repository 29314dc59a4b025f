// korvex-query: sends one request to a Korvex server, logging in first when
// asked, and prints the reply as JSON, CSV or (to a terminal) a table. With
// --split, a long range goes as one request per day or month, each part's
// rows printed as it arrives.
//
// Exit status: 0 done; 1 the reply reports an error (m_Error not "0");
// 2 the login was refused; 3 transport failure (no connection, connection
// closed, timeout, unreadable reply); 64 bad command line (a request too
// large for the server's frame limit included).
#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>
#include <optional>

#include <unistd.h>

#include "framework/frame_codec.h"
#include "tools/client/client_fields.h"
#include "tools/client/field_help.h"
#include "tools/client/korvex_client.h"
#include "tools/client/password_prompt.h"
#include "proto/range_parts.h"

namespace {

constexpr int kExitReplyError = 1;
constexpr int kExitLoginRefused = 2;
constexpr int kExitTransport = 3;
constexpr int kExitUsage = 64;

// The largest frame length the server accepts; a larger request would only
// make it close the connection.
constexpr size_t kMaxRequestFrame = zelk::FrameLimits::kMaxReceivedLength;

const char* const kVersion = "korvex-query 1.0.0 (protocol of KorvexSvr 1.0.0)";

// The initial values hold when neither the command line nor, for host, port and account, the
// environment gives one. The format is the exception: main may replace json by table.
struct Options {
  std::string m_strHost = "127.0.0.1";
  uint16_t m_iPort = 8060;
  std::string m_strAccount;
  std::string m_strFormat = "json";
  bool m_bPasswordStdin = false;
  bool m_bBom = false;
  double m_fTimeoutSeconds = 30;
  std::string m_strJson;
  std::string m_strType;
  // Sent as a product-type request before the request: the product type is
  // kept per connection, and this client opens one connection per run.
  std::optional<int32_t> m_iProductType;
  std::string m_strSplit;  // "", "day" or "month"
};

// Hands back the exit status, so that a caller can report and leave in one return statement.
int usageError(const std::string& what) {
  std::cerr << "korvex-query: " << what << "\n";
  return kExitUsage;
}

// Logs in on the connection; an exit status, 0 when logged in.
int logIn(kx::KorvexClient& client, const std::string& account, bool passwordStdin) {
  // The password exists here as UTF-8 and, in the login record, as wide text. The first is wiped
  // as soon as it is converted; the second is needed until the call has packed it.
  std::string password, error;
  if (!kx::client::readPassword(account, passwordStdin, password, error)) return usageError(error);
  KX_Login_Request login;
  login.m_strAccount = zelk::StringHelper::utf8ToWide(account);
  login.m_strPassword = zelk::StringHelper::utf8ToWide(password);
  kx::client::wipe(password);
  KX_Login_Reply reply;
  try {
    reply = client.call<KX_Login_Reply>(13, login);
  } catch (...) {
    // The record's password is overwritten when the call throws as well; the exception then goes
    // on to run, which turns it into an exit status.
    std::fill(login.m_strPassword.begin(), login.m_strPassword.end(), L'\0');
    throw;
  }
  std::fill(login.m_strPassword.begin(), login.m_strPassword.end(), L'\0');
  // A refusal is an ordinary reply, not an exception; the non-zero status makes run stop before it
  // sends the actual request.
  if (!reply.m_bSuccess) {
    std::cerr << "korvex-query: login refused: " << zelk::toUtf8(reply.m_Error) << "\n";
    return kExitLoginRefused;
  }
  return 0;
}

// The parts of a split range, each printed as it arrives: CSV rows under one
// header, one JSON line per part ({"first","last","rows"}), or a table per
// part. Only the rows: totals over distinct users do not add up over parts.
template <class Req, class Rep>
int runParts(kx::KorvexClient& client, int type, const Req& whole, const std::vector<kx::RangePart>& parts,
             const Options& options) {
  // True until the first CSV text has been written. If part one has no rows, its header line is
  // still printed; a later part with rows adds only the rows, and a later empty part adds nothing.
  bool header = true;
  for (const kx::RangePart& part : parts) {
    // The parts go strictly one after another: the next request is sent only when the previous
    // reply has been printed. An error therefore ends the run with the earlier parts already
    // written.
    const Rep reply = client.call<Rep>(type, kx::partRequest(whole, part));
    const std::string first = zelk::toUtf8(part.m_strFirst), last = zelk::toUtf8(part.m_strLast);
    // Reply records without m_Error would not compile with this test, hence the constexpr
    // condition.
    if constexpr (kx::HasError<Rep>::value) {
      if (reply.m_Error != L"0") {
        // Puts the rows of earlier parts out before the message when both streams go to the same
        // place.
        std::cout.flush();
        std::cerr << "korvex-query: the server reports for " << first << ".." << last << ": "
                  << zelk::toUtf8(reply.m_Error) << "\n";
        return kExitReplyError;
      }
    }
    const nlohmann::ordered_json lists = kx::client::listsOnly(kx::toOrderedJson(reply));
    // A reply may hold several lists; the longest one gives the row count, so lists of 3 and 5
    // entries count as 5 rows.
    size_t rows = 0;
    for (const auto& list : lists) rows = std::max(rows, list.size());
    if (options.m_strFormat == "csv") {
      if (rows > 0 || header) {
        std::string text = kx::client::toCsv(lists, options.m_bBom && header);
        // The offset of the first data row: with the header "a,b" and its newline it is 4. A byte
        // order mark lies before it and so stays with the header. Without any newline, npos + 1
        // wraps to 0 and the whole text counts as rows.
        const size_t body = text.find('\n') + 1;
        if (rows == 0) text.resize(body);                       // the header alone
        std::cout << (header ? text : text.substr(body));
        header = false;
      }
    } else if (options.m_strFormat == "table") {
      std::cout << "== " << first << (first == last ? "" : ".." + last) << ": " << rows << " rows\n";
      if (rows > 0) std::cout << kx::client::toTable(lists);
    } else {
      // The ordered type keeps first, last, rows in this sequence, and dump without an indent
      // keeps the object on one line.
      nlohmann::ordered_json line{{"first", first}, {"last", last}};
      line["rows"] = kx::client::withRows(lists)["rows"];
      std::cout << line.dump() << "\n";
    }
    // Without this flush, output to a pipe or file could wait in the buffer until later parts have
    // arrived.
    std::cout.flush();
  }
  return 0;
}

// Instantiated for each catalogue entry's request and reply types; a type that is not a record
// stands for no fields or no reply to read. The request is filled, measured and split before the
// connection is opened, so mistakes in it are reported without contacting the server.
template <class Req, class Rep>
int run(int type, const Options& options, const std::vector<std::pair<std::string, std::string>>& fields) {
  Req request{};
  if constexpr (!kx::IsRecord<Req>::value) {
    if (!fields.empty() || !options.m_strJson.empty())
      return usageError("type " + std::to_string(type) + " takes no request fields");
  } else {
    try {
      nlohmann::json j =
          options.m_strJson.empty() ? nlohmann::json::object() : nlohmann::json::parse(options.m_strJson);
      if constexpr (std::is_same_v<Req, KX_Login_Request>) {
        // A password on the command line would show in the process list and
        // the shell history.
        bool given = j.is_object() && j.contains("m_strPassword");
        for (const auto& field : fields) given = given || field.first == "m_strPassword";
        if (given)
          return usageError(
              "the password is never given on the command line: set KORVEX_PASSWORD or answer the prompt");
      }
      // JSON first, then the single options: a field given in both ways ends up with the value of
      // its option.
      kx::fromJson(j, request);
      kx::client::setFieldsFromText(fields, request);
    } catch (const nlohmann::json::parse_error& e) {
      return usageError(std::string("--json is not JSON: ") + e.what());
    } catch (const std::invalid_argument& e) {
      return usageError(e.what());
    }
    // Asked for only after the fields have been accepted, so nobody types a password for a request
    // that is then rejected. The account comes from the request itself, not from --account.
    if constexpr (std::is_same_v<Req, KX_Login_Request>) {
      std::string password, error;
      if (!kx::client::readPassword(zelk::toUtf8(request.m_strAccount), options.m_bPasswordStdin, password, error))
        return usageError(error);
      request.m_strPassword = zelk::StringHelper::utf8ToWide(password);
      kx::client::wipe(password);
    }
  }

  size_t payload = 0;
  if constexpr (kx::IsRecord<Req>::value) payload = kx::packedSize(request);
  const size_t frame = CCmdKorvexRequest::frameLength(payload);
  // A request of exactly the limit is still sent. One without a record is measured with a payload
  // of 0, which leaves the envelope.
  if (frame > kMaxRequestFrame)
    return usageError("the request is " + std::to_string(frame) + " bytes, more than the server's frame limit of " +
                      std::to_string(kMaxRequestFrame) + " bytes: not sent");

  // Takes the filled request as well as the type, so it must come after the fields are set.
  const bool expectReply = kx::client::expectsReply<Req, Rep>(type, request);
  std::vector<kx::RangePart> parts;
  if (!options.m_strSplit.empty()) {
    // Only request types with a range have the date members used below; for the others this branch
    // is not compiled and --split is refused.
    if constexpr (kx::kHasRange<Req>) {
      std::string why;
      if (!kx::typeInfo(type)->splitsByDay())
        return usageError("type " + std::to_string(type) +
                          " is not split: its reply over a range is not the sum of its days' replies");
      // The unit is dereferenced without a test: the option parser admits only day and month, and
      // the empty default does not get here.
      if (!kx::rangeParts(request.m_strStartDate, request.m_strEndDate, *kx::partUnitNamed(options.m_strSplit), parts,
                          why))
        return usageError("--split: " + why);
    } else {
      return usageError("type " + std::to_string(type) + " has no date range to split");
    }
  }

  // Rounded up, so that a tiny positive value does not become 0, which would mean no wait at all:
  // 0.0004 seconds gives 1 millisecond, 0.25 gives 250.
  auto timeout = std::chrono::milliseconds(static_cast<long long>(std::ceil(options.m_fTimeoutSeconds * 1000)));
  kx::KorvexClient client;
  try {
    // The timeout given here is also the limit for the login and for each later send and reply,
    // not for the run as a whole.
    client.connect(options.m_strHost, options.m_iPort, timeout);
    if (!options.m_strAccount.empty()) {
      // The login has to use this same client, and any status but 0 ends the run, a refused login
      // as well as a password that could not be read.
      if (int status = logIn(client, options.m_strAccount, options.m_bPasswordStdin)) return status;
    }
    // Sent on the same connection ahead of the request, without waiting for an answer. In a split
    // run it goes out once, before the first part.
    if (options.m_iProductType) client.send(1, KX_SendProductType{*options.m_iProductType});
    if constexpr (kx::IsRecord<Rep>::value) {
      // With parts, the request over the whole range is not sent; runParts sends one copy per
      // part.
      if (!parts.empty()) return runParts<Req, Rep>(client, type, request, parts, options);
    }
    client.send(type, request);
    // Waiting for a reply that does not come would end in a timeout and a false transport failure.
    if (!expectReply) return 0;
    if constexpr (kx::IsRecord<Rep>::value) {
      Rep reply = client.receiveRecord<Rep>(type);
      nlohmann::ordered_json j = kx::toOrderedJson(reply);
      if (options.m_strFormat == "csv")
        std::cout << kx::client::toCsv(j, options.m_bBom);
      else if (options.m_strFormat == "table")
        std::cout << kx::client::toTable(j);
      else
        std::cout << kx::client::withRows(j).dump(2) << "\n";
      // The reply is printed even when it reports an error; the flush puts it ahead of the message
      // on the error stream.
      std::cout.flush();
      // Tested before m_Error, which the login reply has too, so that a refused login exits with 2
      // and not with 1.
      if constexpr (std::is_same_v<Rep, KX_Login_Reply>) {
        if (!reply.m_bSuccess) {
          std::cerr << "korvex-query: login refused: " << zelk::toUtf8(reply.m_Error) << "\n";
          return kExitLoginRefused;
        }
      }
      if constexpr (kx::HasError<Rep>::value) {
        if (reply.m_Error != L"0") {
          std::cerr << "korvex-query: the server reports: " << zelk::toUtf8(reply.m_Error) << "\n";
          return kExitReplyError;
        }
      }
    }
    return 0;
  } catch (const kx::TransportError& e) {
    // Transport failures of connecting, logging in, split parts and the single request all end
    // here.
    std::cerr << "korvex-query: " << e.what();
    // The hint is added only to a timeout without --account, where a missing login is a likely
    // cause of the silence; a refused or closed connection has its own message.
    if (e.kind() == kx::TransportError::Kind::Timeout && options.m_strAccount.empty() && type != 13 && type != 14)
      std::cerr << " (types other than 13 and 14 need a login: --account)";
    std::cerr << "\n";
    return kExitTransport;
  }
}

}  // namespace

// Parses in two stages: splitArgs first separates this program's options from the request fields,
// then CLI11 sees only the former, as it does not know the fields. The fields go on to run, which
// knows the record type.
int main(int argc, char** argv) {
  kx::client::SplitArgs split;
  try {
    split = kx::client::splitArgs(argc, argv);
  } catch (const std::invalid_argument& e) {
    return usageError(e.what());
  }

  Options options;
  bool help = false;
  CLI::App app{"Sends one request to a Korvex server and prints its reply."};
  // -h is the host, as in psql and mysql; help is --help only.
  app.set_help_flag();
  // An ordinary flag, so that parsing goes on and TYPE can be read along with it; the built-in
  // help flag would end parsing at once.
  app.add_flag("--help", help, "this text; --help TYPE: the fields of a type, their meanings and values");
  app.set_version_flag("--version", kVersion);
  bool fieldTable = false;
  app.add_flag("--field-table", fieldTable, "every type's fields as a Markdown table (the README's)");
  // The environment variable counts only when the option is not on the command line.
  app.add_option("-h,--host", options.m_strHost, "server address")->capture_default_str()->envname("KORVEX_HOST");
  app.add_option("-p,--port", options.m_iPort, "server port")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535))
      ->envname("KORVEX_PORT");
  app.add_option("-U,--account", options.m_strAccount,
                 "log in first as this tool user; the password comes from --password-stdin, KORVEX_PASSWORD or a "
                 "prompt")
      ->envname("KORVEX_ACCOUNT");
  app.add_flag("--password-stdin", options.m_bPasswordStdin, "read the password from the first line of standard input");
  // Kept so that it can be asked after parsing whether --format was given at all.
  CLI::Option* format =
      app.add_option("--format", options.m_strFormat, "output format (default: table to a terminal, else json)")
          ->check(CLI::IsMember({"json", "csv", "table"}));
  app.add_option("--split", options.m_strSplit,
                 "ask a long range of a type that allows it (pay, gift-card) one day or one month at a time, "
                 "printing each part's rows as it arrives (JSON: one line per part)")
      ->check(CLI::IsMember({"day", "month"}));
  app.add_flag("--bom", options.m_bBom, "CSV: begin with a UTF-8 byte order mark (for spreadsheets)");
  app.add_option("--timeout", options.m_fTimeoutSeconds, "seconds to wait for the connection and each reply")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_option("--product-type", options.m_iProductType,
                 "product type of this connection's queries, sent before the request (default: none, 0; "
                 "--help product-type lists them)");
  app.add_option("--json", options.m_strJson, "request fields as one JSON object (applied before --FIELD values)");
  app.add_option("TYPE", options.m_strType, "request type: a name or a number (see below)");
  app.footer(
      "Request fields are given as --FIELD VALUE (or --FIELD=VALUE), FIELD the readable name\n"
      "(--start-date) or the record's own (--m_strStartDate); lists only through --json.\n"
      "Environment: KORVEX_HOST, KORVEX_PORT, KORVEX_ACCOUNT, KORVEX_PASSWORD.\n"
      "Output: JSON with the list fields also as \"rows\", or --format csv.\n\n" +
      kx::client::typeListText() +
      "\nExit status: 0 done, 1 the reply reports an error, 2 login refused, 3 transport failure,\n"
      "64 bad command line.");

  // Holds pointers into the strings of split.m_vecOwn, which must stay unchanged until parsing is
  // done. The loop takes references, as pointers into copies would dangle.
  std::vector<const char*> own;
  for (const auto& a : split.m_vecOwn) own.push_back(a.c_str());
  try {
    // This form of parse takes the first element as the program name and not as an argument.
    app.parse(static_cast<int>(own.size()), own.data());
  } catch (const CLI::CallForVersion& e) {
    // CallForVersion is itself a ParseError, so it has to be caught first; otherwise --version
    // would end with status 64.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Prints the message; CLI11's own exit code is dropped in favour of the documented 64.
    app.exit(e);
    return kExitUsage;
  }
  // The table and the help come before the check for TYPE because they work without one, and
  // neither opens a connection.
  if (fieldTable) {
    std::cout << kx::client::fieldTableMarkdown();
    return 0;
  }
  if (help) {
    if (options.m_strType.empty()) {
      std::cout << app.help();
      return 0;
    }
    int type = kx::client::parseType(options.m_strType);
    if (type < 0) return usageError("unknown type " + options.m_strType + " (see --help)");
    std::cout << kx::client::typeHelpText(type);
    return 0;
  }
  if (options.m_strType.empty()) return usageError("TYPE is required (see --help)");
  // The count tells an explicit --format json, which is kept even on a terminal, from the same
  // value as default.
  if (format->count() == 0 && isatty(STDOUT_FILENO)) options.m_strFormat = "table";

  int type = kx::client::parseType(options.m_strType);
  if (type < 0) return usageError("unknown type " + options.m_strType + " (see --help)");
  // The lambda's two tag arguments carry only types, which select the instance of run; its exit
  // status leaves the callback through this variable.
  int status = 0;
  kx::withCatalogueEntry(type, [&](int t, const char*, auto request, auto reply) {
    status = run<typename decltype(request)::type, typename decltype(reply)::type>(t, options, split.m_vecFields);
  });
  return status;
}
