/*
 * Runs the start-up prerequisites one after another and prints a line per result; a check that
 * fails does not keep the later ones from running. The helpers return nothing: they report through
 * the one Outcome that RunCheck owns, and its failure count alone picks the closing line and the
 * exit code. Settings and their notes come first, then ports, Data Link files, data files and the
 * log folder, and no step uses the result of an earlier one.
 */
#include "service/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "datafiles/data_file.h"
#include "db/ado/ado_database.h"
#include "db/db_connection.h"
#include "framework/framework_server_socket.h"
#include "framework/ini_file.h"
#include "framework/listen_address.h"
#include "framework/ombrin_xml.h"
#include "framework/zelk_exception.h"
#include "framework/zelk_service.h"
#include "framework/zelk_system.h"

namespace {

std::string utf8(const zelk::String& s) { return zelk::StringHelper::wideToUtf8(s); }

// Prints results and counts failures. ok and warn leave the count alone, so a run with warnings
// can still end as passed.
struct Outcome {
  int failures = 0;
  void ok(const std::string& what) { std::cout << "  ok    " << what << "\n"; }
  void fail(const std::string& what) {
    std::cout << "  FAIL  " << what << "\n";
    ++failures;
  }
  void warn(const std::string& what) { std::cout << "  warn  " << what << "\n"; }
};

// The mask drops the file type bits that st_mode carries: a regular file's 0100644 prints as 0644.
std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whether a listener of the server could bind host:port now.
void checkPort(const std::string& what, const std::string& host, uint16_t port, Outcome& out) {
  asio::ip::address address;
  std::string failure;
  const std::string shown = host + ":" + std::to_string(port);
  // The port is tried only once the host has resolved, because that step fills in address.
  if (!zelk::resolveListenHost(host, address, failure))
    out.fail(what + " " + shown + ": the address does not resolve: " + failure);
  else if (!zelk::portIsFree(address, port, failure))
    out.fail(what + " " + shown + " cannot be bound: " + failure + " (a server running there holds it)");
  else
    out.ok(what + " " + shown + " is free");
}

// A missing file or a failed open ends this check at once. A mode that is too open is reported and
// the open is still tried, so one file can add two failures.
void checkDataLink(const char* which, const std::optional<zelk::String>& configured, const wchar_t* defaultFile,
                   Outcome& out) {
  const zelk::String url = Korvex_DBConnection::makeConnectionString(configured, defaultFile);
  // Relies on the connection string starting with "File Name="; the rest is the path that stat
  // needs.
  const std::string file = utf8(zelk::String(url.substr(std::wstring_view(L"File Name=").size())));
  // The mode test below looks at the group and other bits: 0600 & 077 is 0 and passes, 0640 & 077
  // is 040 and fails.
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) {
    out.fail(std::string(which) + " Data Link file " + file + " does not exist");
    return;
  }
  // It holds the database credentials.
  if (st.st_mode & 077)
    out.fail(std::string(which) + " Data Link file " + file + " can be read by others (mode " + modeText(st.st_mode) +
             "): chmod 0600");
  zelk::AdoDatabase db(zelk::currentThreadId());
  if (!db.open(url)) {
    out.fail(std::string(which) + " database: " + file + " does not open (the log line above says why)");
    return;
  }
  // A zelk::Exception becomes a counted failure here, so the close below is still reached and the
  // remaining checks run.
  try {
    zelk::AdoRecordset rs;
    db.execute(L"SELECT 1", {}, rs);
    rs.close();
    out.ok(std::string(which) + " database: " + file + " opens and answers SELECT 1");
  } catch (const zelk::Exception& e) {
    out.fail(std::string(which) + " database: SELECT 1 fails: " + utf8(e.message()));
  }
  db.close();
}

}  // namespace

int RunCheck(const ServerSettings& settings, const std::vector<SettingRead>& reads,
             const std::vector<SettingNote>& notes) {
  Outcome out;
  std::cout << "Server folder: " << zelk::serverFolder() << "\n";
  std::error_code ec;
  const bool iniThere = std::filesystem::exists(IniPath(), ec);
  std::cout << "Settings file: " << IniPath() << (iniThere ? "" : " (missing: every key has its default)") << "\n";
  std::cout << "Settings:\n";
  for (const SettingRead& r : reads)
    std::cout << "  [" << utf8(r.section) << "] " << utf8(r.key) << " = " << utf8(r.value) << "  ("
              << (r.fromFile ? "file" : "default") << ")\n";
  std::cout << "Checks:\n";
  // Only notes with failsCheck set affect the exit code.
  for (const SettingNote& n : notes) {
    if (n.failsCheck) out.fail(utf8(n.text));
    else out.warn(utf8(n.text));
  }
  const std::string toolHost =
      settings.net.address.empty() ? utf8(CFrameworkServerSocket::getHostName()) : utf8(settings.net.address);
  checkPort("tool port", toolHost, settings.net.port, out);
  // An empty setting means no metrics listener, so nothing is checked. A malformed one fails here,
  // although the server itself would start with the listener off.
  if (!settings.metricsListen.empty()) {
    zelk::ListenAddress listen;
    std::string failure;
    if (zelk::parseListenAddress(utf8(settings.metricsListen), listen, failure))
      checkPort("metrics port", listen.host, listen.port, out);
    else
      out.fail("[Metrics] Listen: " + failure);
  }
  checkDataLink("statistics", settings.database.dataLinkFile, L"Korvex.udl", out);
  checkDataLink("office", settings.database.dataLinkFile, L"Korvex_office.udl", out);
  for (const wchar_t* name : {L"QueryCondition.xml", L"QueryCurrentVersion.xml", L"AsyData.xml"}) {
    const zelk::String path = DataFilePath(name);
    Ombrin::FXmlFile file;
    if (file.Load(path))
      out.ok(utf8(path) + " parses");
    else
      out.fail(utf8(path) + " does not parse: " + file.LastError());
    file.Close();
  }
  const std::string logs = zelk::serverFolder() + "/logs";
  // May leave a new, empty logs folder behind. The error code is not looked at, since a failed
  // creation shows up as a failed fopen below.
  std::filesystem::create_directories(logs, ec);
  const std::string probe = logs + "/.korvex-check";
  FILE* f = std::fopen(probe.c_str(), "w");
  if (f) {
    std::fclose(f);
    ::unlink(probe.c_str());
    out.ok(logs + " is writable");
  } else {
    out.fail(logs + " is not writable");
  }
  std::cout << (out.failures ? std::to_string(out.failures) + " check(s) failed\n" : std::string("all checks passed\n"));
  std::cout.flush();
  // The exit code does not carry the count: two failures print "2 check(s) failed" and return
  // kCheckFailed.
  return out.failures ? kCheckFailed : 0;
}
