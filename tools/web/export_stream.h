// The console's full exports: the whole result of a view as CSV (UTF-8 with
// a byte-order mark), written to the browser while it is produced. The range
// is asked in parts (proto/range_parts.h: a day each, last first) on the
// session's own connection, and each part's rows go out as it arrives, so
// the gateway holds one part at a time and the page none. Only the rows:
// totals over distinct users are not sums of the parts'.
//
//   POST /api/export/<name> {"request":{...},"productType"?}  checks the request, answers {"id","parts"}
//   GET  /api/export/<id>.csv                                the CSV, chunked; a failed part cuts the body
//                                                            (no last chunk), so the download fails, not
//                                                            a file that looks whole
//   GET  /api/export/<id>/progress                           {"state","parts","partsDone","rows","error"?}
//   POST /api/export/<id>/cancel                             stops it (the running part on the server too)
//
// An export belongs to the session that made it; an id not fetched within
// a minute is forgotten, an ended one after ten; a session keeps at most 16
// (a seventeenth is refused with 429).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/web/http_server.h"
#include "tools/web/session_store.h"

namespace kx::web {

class ExportService {
 public:
  explicit ExportService(SessionStore& sessions);
  ~ExportService();

  HttpReply create(const HttpRequest& request, const std::string& name);  // I/O thread
  // Routes GET/POST /api/export/<id>... (the rest after "/api/export/").
  HttpReply serve(const HttpRequest& request, const std::string& rest);  // I/O thread; the CSV on a worker

  struct Job;

 private:
  std::shared_ptr<Job> find(const HttpRequest& request, const std::string& id, HttpReply& refusal);
  void purge();

  SessionStore& m_sessions;
  std::mutex m_lock;
  std::map<std::string, std::shared_ptr<Job>> m_jobs;  // by id, under m_lock
};

// One CSV cell as the page's own CSV writes it (tools/web/static/js/table.js):
// a text a spreadsheet would run as a formula (= + - @ tab CR first) gets a
// leading ' unless it reads as a number; quoted where it holds " , CR or LF.
std::string csvCell(const std::string& text, bool number);

}  // namespace kx::web
