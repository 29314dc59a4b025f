/*
 * Exports a date range as a CSV download, one day's query at a time, so that a long range never
 * has to be held as one reply. create() checks the request, cuts the range into parts and keeps a
 * Job; reading the job's .csv address then runs produce(), which queries each part on the
 * session's connection and writes its rows at once. Progress and cancel requests reach the same
 * Job while the download runs, through its atomics and its small lock. Jobs are shared pointers,
 * so a running download keeps its own alive, and old ones are dropped whenever a new export is
 * made.
 */
#include "tools/web/export_stream.h"

#include <atomic>
#include <chrono>
#include <regex>

#include "proto/field_docs.h"
#include "proto/range_parts.h"
#include "tools/web/origin_check.h"
#include "tools/web/reply_json.h"
#include "tools/web/session_call.h"
#include "tools/web/web_api.h"
#include "tools/web/web_log.h"

namespace kx::web {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Exports a session may have kept at once (made, running or ended lately).
constexpr size_t kMaxExportsPerSession = 16;

// Replaces invalid UTF-8 where the default dump() would throw; error texts from elsewhere end up
// in these replies.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A cell's text and whether it is a number, written by the table's columns.
struct CsvCellValue {
  std::string m_strText;
  // Decides in csvCell() whether the text is passed through spreadsheetSafe().
  bool m_bNumber = false;

  template <class T>
  void value(const T& v) {
    // Only int32_t and float count as numbers. A list is text even when its items are numbers: {1,
    // 2, 3} becomes the text "1 2 3".
    m_bNumber = std::is_same_v<T, int32_t> || std::is_same_v<T, float>;
    if constexpr (std::is_same_v<T, String>) {
      m_strText = zelk::toUtf8(v);
    } else if constexpr (kx::detail::IsList<T>::value) {
      // A list in one cell: its items' texts, blank between (as the page shows it).
      std::string joined;
      for (size_t i = 0; i < v.size(); ++i) {
        CsvCellValue item;
        item.value(v[i]);
        if (i) joined += ' ';
        joined += item.m_strText;
      }
      m_strText = std::move(joined);
    } else {
      // The JSON writer appends to m_strText, so the old text has to go first, and flush() must
      // run before the writer goes out of scope.
      m_strText.clear();
      JsonOut out([this](const char* d, size_t n) {
        m_strText.append(d, n);
        return true;
      });
      out.value(v);
      out.flush();
    }
  }
};

// The page's label of a column (tools/web/static/js/catalogue.js): the
// field's own, for "list.field" the record field's, else the bare name.
std::string columnLabel(int type, const std::string& column) {
  // Tries the full name, then the part after the last dot, then joins the labels of both halves.
  // With no docs at all "m_vecList.m_iCount" becomes "List·Count", as the prefixes are cut off
  // below. The recursion ends because each half is shorter than the name.
  FieldDoc doc;
  if (fieldDoc(type, column, doc) && !doc.m_strLabel.empty()) return doc.m_strLabel;
  const size_t dot = column.rfind('.');
  if (dot != std::string::npos) {
    const std::string sub = column.substr(dot + 1);
    if (fieldDoc(type, sub, doc) && !doc.m_strLabel.empty()) return doc.m_strLabel;
    return columnLabel(type, column.substr(0, dot)) + "·" + columnLabel(type, sub);
  }
  static const std::regex prefix("^(m_|_)(str|i|f|b|vec)?");
  return std::regex_replace(column, prefix, "", std::regex_constants::format_first_only);
}

// The rows of one reply as CSV lines; returns how many.
template <class Rep>
size_t writeRows(const Rep& reply, JsonOut& out) {
  const auto columns = table::tableColumns<CsvCellValue>(reply);
  size_t rows = 0;
  // Columns may differ in length, so the longest one sets the number of lines.
  for (const auto& c : columns) rows = std::max(rows, c.m_iSize);
  std::string line;
  for (size_t r = 0; r < rows && out.ok(); ++r) {
    line.clear();
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) line += ',';
      // The comma is already written at this point, so a column that has run out leaves an empty
      // cell and the later ones keep their place.
      if (r >= columns[c].m_iSize) continue;
      CsvCellValue cell;
      columns[c].m_cell(r, cell);
      line += csvCell(cell.m_strText, cell.m_bNumber);
    }
    line += "\r\n";
    out.raw(line);
  }
  // This counts every row of the reply even if the loop stopped early on a failed writer; the
  // caller adds it up only after a successful flush.
  return rows;
}

}  // namespace

struct ExportService::Job {
  std::string m_strId;
  // Keeps the session object alive after the store has ended it, which is why produce() asks
  // usable() before each part.
  std::shared_ptr<Session> m_pSession;
  std::string m_strToken;
  int m_iType = 0;
  std::string m_strName;
  Json m_request;
  std::optional<int32_t> m_productType;
  std::vector<RangePart> m_vecParts;
  // An export that nobody starts to read within a minute of this time is dropped by purge().
  Clock::time_point m_made = Clock::now();

  std::atomic<bool> m_bStarted{false};
  // Set by the cancel request on another thread; looked at before each part and handed to the
  // running call.
  std::atomic<bool> m_bCancel{false};
  std::atomic<size_t> m_iPartsDone{0};
  std::atomic<size_t> m_iRows{0};
  std::mutex m_lock;             // guards the two below
  std::string m_strState = "waiting";  // waiting, running, done, failed, cancelled, aborted
  std::string m_strError;
  // Also written and read under m_lock. The default value means that end() has not been called
  // yet.
  Clock::time_point m_ended{};

  // Sets any state, not just a final one: produce() also calls it with "running". m_ended is then
  // the time of the start, so purge() has to leave running jobs out.
  void end(const std::string& state, const std::string& error = {}) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_strState = state;
    m_strError = error;
    m_ended = Clock::now();
  }
  // The two counters are read one after the other without stopping the download, so the rows may
  // already include a part that partsDone does not.
  Json progress() {
    std::lock_guard<std::mutex> guard(m_lock);
    Json j{{"id", m_strId},
           {"state", m_strState},
           {"parts", m_vecParts.size()},
           {"partsDone", m_iPartsDone.load()},
           {"rows", m_iRows.load()}};
    if (!m_strError.empty()) j["error"] = m_strError;
    return j;
  }
};

namespace {

// Thrown to cut the body: the download is seen incomplete.
struct ExportCut : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The CSV of a job: header, then each part's rows as it arrives.
template <class Req, class Rep>
void produce(ExportService::Job& job, SessionStore& sessions, const PieceWriter& write) {
  Req whole{};
  fromJson(job.m_request, whole);
  JsonOut out([&write](const char* d, size_t n) { return write(d, n); });
  // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
  out.raw("\xEF\xBB\xBF");
  {
    // The header comes from an empty reply, so it is written before the first query and also when
    // no part has rows.
    const Rep probe{};
    const auto columns = table::tableColumns<CsvCellValue>(probe);
    std::string header;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) header += ',';
      header += csvCell(columnLabel(job.m_iType, columns[c].m_strName), false);
    }
    out.raw(header + "\r\n");
  }
  Session& s = *job.m_pSession;
  job.end("running");
  for (const RangePart& part : job.m_vecParts) {
    // Throwing cuts the body short, so the browser sees a broken download; a plain return would
    // make the partial file look complete.
    if (job.m_bCancel) {
      job.end("cancelled", "导出已取消 (cancelled)");
      throw ExportCut("cancelled");
    }
    std::optional<Rep> reply;
    try {
      // Held for one part only, so that other calls on this session get their turn between two
      // parts of a long export.
      std::lock_guard<std::mutex> lock(s.m_lock);
      if (!s.usable()) {
        job.end("failed", "与服务器的连接已断开，请重新登录 (connection lost)");
        throw ExportCut("no connection");
      }
      Busy busy(s);
      // The product type is a state of the connection, and another call may have changed it since
      // the last part, so it is compared every time. It is noted after the send, so a send that
      // throws leaves the old value.
      if (job.m_productType && *job.m_productType != s.m_iProductType) {
        s.m_client.send(1, KX_SendProductType{*job.m_productType});
        s.m_iProductType = *job.m_productType;
      }
      reply = cancellableCall<Rep>(s, job.m_iType, partRequest(whole, part), true, &job.m_bCancel);
    } catch (const TransportError& e) {
      s.m_client.close();
      sessions.end(job.m_strToken, "connection lost");
      logError(L"korvex-web: connection of %s lost during an export of %s: %s", s.m_strAccount, job.m_strName,
               std::string(e.what()));
      job.end("failed", std::string("与服务器的连接已断开，请重新登录 (connection lost): ") + e.what());
      throw ExportCut("connection lost");
    }
    // Every answered part counts as use of the session, which would otherwise look idle during a
    // long export.
    sessions.touch(job.m_pSession);
    const std::string error = zelk::toUtf8(reply->m_Error);
    if (error != "0") {
      // A reply with an error counts as cancelled if its text says so or if the flag was set
      // meanwhile. Any other error is reported with the first day of the part that failed.
      const bool cancelled = reply->m_Error == L"查询已取消" || job.m_bCancel;
      job.end(cancelled ? "cancelled" : "failed", cancelled ? "导出已取消 (cancelled)"
                                                            : zelk::toUtf8(part.m_strFirst) + ": " + error);
      throw ExportCut("part failed");
    }
    const size_t rows = writeRows(*reply, out);
    reply.reset();  // one part held at a time
    // The reader has gone, so there is nobody to show a cut body to: the job is marked and the
    // function returns without throwing. The rows of this part are not counted.
    if (!out.flush()) {
      job.end("aborted", "下载已中断 (the download was closed)");
      return;
    }
    job.m_iRows += rows;
    ++job.m_iPartsDone;
  }
  job.end("done");
}

}  // namespace

// Numbers skip spreadsheetSafe() so that their text stays exactly as written; everything else goes
// through it before the CSV quoting.
std::string csvCell(const std::string& text, bool number) {
  return client::csvCell(number ? text : client::spreadsheetSafe(text));
}

ExportService::ExportService(SessionStore& sessions) : m_sessions(sessions) {}
ExportService::~ExportService() = default;

// The caller must hold the service's m_lock. Each job's own lock is taken inside it, and code that
// needs both has to keep that order.
void ExportService::purge() {
  const auto now = Clock::now();
  for (auto it = m_jobs.begin(); it != m_jobs.end();) {
    Job& j = *it->second;
    bool drop;
    {
      // The guard sits in its own block because erase() may destroy the job, and a mutex must not
      // be destroyed while it is locked.
      std::lock_guard<std::mutex> guard(j.m_lock);
      // Goes after one minute if never started, or ten minutes after its end, which leaves the
      // page time to fetch the final state.
      drop = (!j.m_bStarted && now - j.m_made > std::chrono::minutes(1)) ||
             (j.m_ended != Clock::time_point{} && j.m_strState != "running" && now - j.m_ended > std::chrono::minutes(10));
    }
    it = drop ? m_jobs.erase(it) : std::next(it);
  }
}

HttpReply ExportService::create(const HttpRequest& req, const std::string& name) {
  const std::string token = cookieValue(req, kCookieName);
  std::shared_ptr<Session> session = m_sessions.find(token);
  if (!session) return noSessionReply();
  const int type = typeByName(name.c_str());
  const TypeInfo* info = type < 0 ? nullptr : typeInfo(type);
  if (!info) return errorReply(404, "unknown-type", "no request type is named " + name);
  if (!info->splitsByDay()) return errorReply(400, "bad-request", "type " + name + " is not exported in parts");
  Json body = Json::parse(req.body(), nullptr, false);
  if (!body.is_object() || !body.contains("request") || !body["request"].is_object())
    return errorReply(400, "bad-request", "an export needs {\"request\":{...}}");
  auto job = std::make_shared<Job>();
  if (auto pt = body.find("productType"); pt != body.end() && !pt->is_null()) {
    // Read as 64 bits before narrowing, so 4294967297 is refused and does not arrive as 1.
    if (!pt->is_number_integer() || pt->get<int64_t>() < INT32_MIN || pt->get<int64_t>() > INT32_MAX)
      return errorReply(400, "bad-request", "\"productType\" is a 32-bit integer");
    job->m_productType = static_cast<int32_t>(pt->get<int64_t>());
  }
  HttpReply refusal;
  // The lambda below cannot return from create(), so it hands its refusal out through these two
  // variables.
  bool refused = false;
  withCatalogueEntry(type, [&](int, const char*, auto request, auto) {
    using Req = typename decltype(request)::type;
    // The lambda is compiled for every catalogue entry, and requests without a range lack the date
    // members used here.
    if constexpr (kHasRange<Req>) {
      Req record{};
      try {
        fromJson(body["request"], record);
      } catch (const std::invalid_argument& e) {
        refusal = errorReply(400, "bad-request", e.what());
        refused = true;
        return;
      }
      std::string why;
      if (!rangeParts(record.m_strStartDate, record.m_strEndDate, PartUnit::Day, job->m_vecParts, why)) {
        refusal = errorReply(400, "bad-request", why);
        refused = true;
      }
    }
  });
  if (refused) return refusal;
  job->m_strId = SessionStore::newToken().substr(0, 32);
  job->m_pSession = session;
  job->m_strToken = token;
  job->m_iType = type;
  job->m_strName = name;
  job->m_request = body["request"];
  const Json answer{{"id", job->m_strId}, {"parts", job->m_vecParts.size()}};
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Purging first keeps expired exports out of the count. Counting and inserting under one lock
    // stops two requests at the same moment from both taking the last place.
    purge();
    size_t own = 0;
    for (const auto& [id, j] : m_jobs) own += j->m_pSession == session ? 1 : 0;
    if (own >= kMaxExportsPerSession)
      return errorReply(429, "too-many-exports", "导出过多，请稍后再试 (too many exports of this session)");
    m_jobs[job->m_strId] = job;
  }
  logMessage(L"korvex-web: %s exports %s in %d parts", session->m_strAccount, name,
             static_cast<int>(job->m_vecParts.size()));
  return jsonReply(200, dump(answer));
}

// Returns the job, or null with refusal filled in. The pointer is copied under the lock, so the
// job stays valid even if purge() drops it from the map afterwards.
std::shared_ptr<ExportService::Job> ExportService::find(const HttpRequest& req, const std::string& id,
                                                        HttpReply& refusal) {
  std::shared_ptr<Session> session = m_sessions.find(cookieValue(req, kCookieName));
  if (!session) {
    refusal = noSessionReply();
    return nullptr;
  }
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_jobs.find(id);
    if (it != m_jobs.end()) job = it->second;
  }
  // Another session's export is as unknown as one that never was.
  if (!job || job->m_pSession != session) {
    refusal = errorReply(404, "not-found", "no such export");
    return nullptr;
  }
  return job;
}

HttpReply ExportService::serve(const HttpRequest& req, const std::string& rest) {
  namespace http = boost::beast::http;
  const bool get = req.method() == http::verb::get;
  const bool post = req.method() == http::verb::post;
  auto split = [&](const std::string& suffix, std::string& id) {
    // The strict size test demands an id before the suffix: "abc/progress" gives "abc", while
    // "/progress" alone does not match.
    if (rest.size() <= suffix.size() || rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
    id = rest.substr(0, rest.size() - suffix.size());
    return true;
  };
  std::string id;
  HttpReply refusal;
  if (get && split("/progress", id)) {
    auto job = find(req, id, refusal);
    return job ? jsonReply(200, dump(job->progress())) : refusal;
  }
  if (post && split("/cancel", id)) {
    auto job = find(req, id, refusal);
    if (!job) return refusal;
    // Only asks for the end: the progress sent back may still say "running", and a job that was
    // never started stays "waiting" until its file is read.
    job->m_bCancel = true;
    return jsonReply(200, dump(job->progress()));
  }
  if (get && split(".csv", id)) {
    auto job = find(req, id, refusal);
    if (!job) return refusal;
    // exchange() lets just one of two simultaneous readers through. A job can be read once; a
    // second download needs a new export.
    if (job->m_bStarted.exchange(true)) return errorReply(409, "started", "this export is already being read");
    HttpReply r;
    r.m_strContentType = "text/csv; charset=utf-8";
    // The parts run from the latest day back to the earliest, so the first day of the file name
    // comes from the last part and the last day from the first.
    const std::string file = job->m_strName + "-" + zelk::toUtf8(job->m_vecParts.back().m_strFirst) + "-" +
                             zelk::toUtf8(job->m_vecParts.front().m_strLast) + ".csv";
    r.header("Content-Disposition", "attachment; filename=\"" + file + "\"");
    SessionStore& sessions = m_sessions;
    // Runs after serve() has returned, so it owns the job through its shared_ptr; the session
    // store is held by reference and must outlive the download.
    r.m_stream = [job, &sessions](const PieceWriter& write) {
      withCatalogueEntry(job->m_iType, [&](int, const char*, auto request, auto reply) {
        using Req = typename decltype(request)::type;
        using Rep = typename decltype(reply)::type;
        if constexpr (kHasRange<Req> && IsRecord<Rep>::value) {
          try {
            produce<Req, Rep>(*job, sessions, write);
          } catch (const ExportCut&) {
            // Passed on untouched because the job's end state is already set; the handler below
            // would turn "cancelled" into "failed".
            throw;
          } catch (const std::exception& e) {
            // Without this the job would stay "running" for ever, and purge() never drops a
            // running one.
            job->end("failed", e.what());
            throw;
          }
        }
      });
    };
    return r;
  }
  return errorReply(404, "not-found", "no such call: " + std::string(req.method_string()) + " /api/export/" + rest);
}

}  // namespace kx::web
